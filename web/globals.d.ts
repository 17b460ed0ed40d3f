declare const __QUORVA_BUILD__: {
  API_BASE: string;
  TELEMETRY_BASE: string;
  UPDATE_BASE: string;
  STORE_BUILD: boolean;
  SYNC_DEBUG: boolean;
  DOCS_BASE: string;
  /** The account web site (its password-reset page is "/forgot"). */
  ACCOUNT_SITE: string;
};
