// The column picker's popover: shown columns first, each draggable by its handle (pointer after
// 4 px, or the keyboard), then the hidden ones. The owner stores every change at once.
import {
  closestCenter,
  DndContext,
  type DragEndEvent,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
} from '@dnd-kit/core';
import {
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from '@dnd-kit/sortable';
import { Icon, type Translate, useTranslate } from '@ui/index';
import type { KeyboardEvent } from 'react';
import { moveColumn, type OperationsColumnId } from './model';

export const columnPickerTexts = (t: Translate) => ({
  title: t('operations.columns.title'),
  reset: t('operations.columns.reset'),
  handle: (header: string) => t('operations.columns.handle', { header }),
});

export interface ColumnPickerProps {
  shown: readonly OperationsColumnId[];
  available: readonly OperationsColumnId[];
  onToggle: (id: OperationsColumnId) => void;
  onReorder: (next: OperationsColumnId[]) => void;
  onReset: () => void;
}

const onActivate = (run: () => void) => (e: KeyboardEvent) => {
  if (e.key === ' ' || e.key === 'Enter') {
    e.preventDefault();
    run();
  }
};

function ShownRow({ id, onToggle }: { id: OperationsColumnId; onToggle: () => void }) {
  const t = useTranslate();
  const header = t(`operations.columns.${id}`);
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id });
  return (
    <div
      ref={setNodeRef}
      className="ops-colpick__row is-on"
      data-dragging={isDragging || undefined}
      style={{
        transform: transform ? `translate3d(0, ${Math.round(transform.y)}px, 0)` : undefined,
        transition,
      }}
    >
      <button
        type="button"
        className="ops-colpick__handle"
        aria-label={columnPickerTexts(t).handle(header)}
        {...attributes}
        {...listeners}
      >
        <Icon name="gripVertical" size={14} />
      </button>
      {/* biome-ignore lint/a11y/useSemanticElements: a row of the list that toggles like a checkbox */}
      <div
        role="checkbox"
        aria-checked
        tabIndex={0}
        className="ops-colpick__label"
        onClick={onToggle}
        onKeyDown={onActivate(onToggle)}
      >
        <Icon name="check" size={14} className="ops-colpick__check" />
        {header}
      </div>
    </div>
  );
}

export default function ColumnPicker({ shown, available, onToggle, onReorder, onReset }: ColumnPickerProps) {
  const t = useTranslate();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const hidden = available.filter((id) => !shown.includes(id));
  const onDragEnd = (e: DragEndEvent) => {
    const from = e.active.id as OperationsColumnId;
    const to = e.over?.id as OperationsColumnId | undefined;
    if (to && from !== to) onReorder(moveColumn(shown, from, to));
  };
  return (
    <div className="ops-colpick" data-testid="column-picker">
      <div className="ops-colpick__head">
        <span className="t-label">{columnPickerTexts(t).title}</span>
        <button type="button" className="ops-link" onClick={onReset}>
          {columnPickerTexts(t).reset}
        </button>
      </div>
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={[...shown]} strategy={verticalListSortingStrategy}>
          {shown.map((id) => (
            <ShownRow key={id} id={id} onToggle={() => onToggle(id)} />
          ))}
        </SortableContext>
      </DndContext>
      {hidden.length > 0 ? <div className="ops-colpick__divider" /> : null}
      {hidden.map((id) => (
        // biome-ignore lint/a11y/useSemanticElements: a row of the list that toggles like a checkbox
        <div
          key={id}
          role="checkbox"
          aria-checked={false}
          tabIndex={0}
          className="ops-colpick__row ops-colpick__label"
          onClick={() => onToggle(id)}
          onKeyDown={onActivate(() => onToggle(id))}
        >
          <span className="ops-colpick__check is-off" />
          {t(`operations.columns.${id}`)}
        </div>
      ))}
    </div>
  );
}
