// Progress of a long piece of work told in named stages: the stage shown with its label and
// hint, and one overall fraction from 0 to 1 for the bar. The manual backup and the restore tell
// theirs through it.

export interface ProgressStage {
  key: string;
  label: string;
  hint?: string;
}

export interface ProgressView {
  stages: readonly ProgressStage[];
  stageIndex: number;
  stageKey: string;
  label: string;
  hint: string;
  /** Overall, 0 to 1. */
  progress: number;
}

export const clampProgress = (value: number): number =>
  Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;

export interface StagedProgress {
  /** Moves to a stage (by key or index); the overall value defaults to the stage's start. */
  stage(stage: string | number, progress?: number): ProgressView;
  /** Sets the overall value, clamped to 0..1, without changing the stage. */
  set(progress: number): ProgressView;
  /** The overall value as a fraction of the current stage's share. */
  within(fraction: number): ProgressView;
  /** The last stage, complete. */
  finish(): ProgressView;
  view(): ProgressView;
}

export function stagedProgress(
  stages: readonly ProgressStage[],
  emit: (view: ProgressView) => void = () => {},
): StagedProgress {
  if (stages.length === 0) throw new Error('stagedProgress: at least one stage is needed');
  let index = 0;
  let progress = 0;
  const view = (): ProgressView => {
    const s = stages[index] as ProgressStage;
    return { stages, stageIndex: index, stageKey: s.key, label: s.label, hint: s.hint ?? '', progress };
  };
  const publish = () => {
    const v = view();
    emit(v);
    return v;
  };
  const indexOf = (stage: string | number) => {
    const i = typeof stage === 'number' ? stage : stages.findIndex((s) => s.key === stage);
    if (i < 0 || i >= stages.length || !Number.isInteger(i))
      throw new Error(`stagedProgress: no stage ${stage}`);
    return i;
  };
  return {
    stage(stage, value) {
      index = indexOf(stage);
      progress = clampProgress(value ?? index / stages.length);
      return publish();
    },
    set(value) {
      progress = clampProgress(value);
      return publish();
    },
    within(fraction) {
      progress = clampProgress((index + clampProgress(fraction)) / stages.length);
      return publish();
    },
    finish() {
      index = stages.length - 1;
      progress = 1;
      return publish();
    },
    view,
  };
}
