export interface FoundImport {
  spec: string;
  line: number;
  runtime: boolean;
}
export declare const SCREEN_AREAS: readonly string[];
export declare const DOMAIN_AREAS: readonly string[];
export declare const ALLOWED: Record<string, readonly string[]>;
export declare const TEST_CODE: RegExp;
export declare function importsOf(text: string): FoundImport[];
export declare function screenArrows(allowed?: Record<string, readonly string[]>): string[];
export declare function checkLayers(root: string): string[];
