import { useId } from 'preact/hooks';
import { formatDuration, roundPercent, type ItemStatus, type QueueItem } from '../model/queue.ts';
import { useMotion } from '../motion.ts';
import Icon from './icons.tsx';
import { memo } from './memo.ts';

interface Props {
  item: QueueItem;
  /** The item's place in the queue, from 0, and the queue's length. */
  index: number;
  count: number;
  /** The card's distance from the top of the list, in px. */
  top: number;
  /** Whether the card is the list's one stop for Tab. */
  active: boolean;
  onRemove: (item: QueueItem) => void;
  onReveal: (item: QueueItem) => void;
}

const WORD: Record<ItemStatus, string> = {
  queued: 'Queued',
  running: 'Running',
  done: 'Done',
  failed: 'Failed',
  canceled: 'Canceled',
};

const WORD_COLOUR: Record<ItemStatus, string> = {
  queued: 'text-neutral-500',
  running: 'text-indigo-400',
  done: 'text-emerald-400',
  failed: 'text-red-400',
  canceled: 'text-red-400',
};

const FILL_COLOUR: Record<ItemStatus, string> = {
  queued: 'bg-indigo-500',
  running: 'bg-indigo-500',
  done: 'bg-emerald-500',
  failed: 'bg-red-500',
  canceled: 'bg-red-500',
};

/** The band of light that crosses a running fill. */
function Shimmer() {
  const band = useMotion<HTMLDivElement>('shimmer');
  return <div ref={band} className="absolute inset-0 bg-[linear-gradient(to_right,transparent,rgba(255,255,255,0.2),transparent)]" />;
}

const button = 'flex h-8 w-8 items-center justify-center rounded-md text-neutral-500 transition-hover';

/**
 * One item as a row of the queue's grid: the row itself takes the focus and tells a
 * screen reader the file's name, status and place, and a failed file's reason; its
 * buttons, reached with the arrow keys, describe themselves by the same status.
 */
function ItemCard({ item, index, count, top, active, onRemove, onReveal }: Props) {
  const percent = roundPercent(item.progress);
  const running = item.status === 'running';
  const word = running ? `${WORD[item.status]} ${percent}%` : WORD[item.status];
  const eta = running ? formatDuration(item.etaSeconds) : '';
  // A failed card says why where a running one shows its time left.
  const reason = item.status === 'failed' ? (item.reason ?? '') : '';
  const id = useId();
  const described = reason !== '' ? `${id}-w ${id}-r` : `${id}-w`;
  return (
    <div
      role="row"
      tabIndex={active ? 0 : -1}
      aria-label={`${item.name}, ${word}`}
      aria-describedby={reason !== '' ? `${id}-r` : undefined}
      aria-level={1}
      aria-posinset={index + 1}
      aria-setsize={count}
      aria-rowindex={index + 1}
      style={{ top: `${top}px` }}
      className="absolute inset-x-2 scroll-my-2 flex flex-col gap-2 rounded-lg border border-neutral-800 bg-neutral-900 p-3 transition-hover hover:border-neutral-700 focus:border-indigo-500 focus:ring-1 focus:ring-indigo-500 focus:outline-none"
    >
      <div className="flex items-start justify-between gap-4">
        <div role="gridcell" className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium text-neutral-200" title={item.name}>
            {item.name}
          </div>
          <div className="mt-0.5 truncate text-xs text-neutral-600" title={item.path}>
            {item.path}
          </div>
        </div>
        <div role="gridcell" className="flex shrink-0 items-start gap-3">
          <div className="text-right">
            <div id={`${id}-w`} className={`text-xs font-semibold ${WORD_COLOUR[item.status]}`}>
              {word}
            </div>
            {eta !== '' && <div className="mt-0.5 text-[10px] text-neutral-500">ETA: {eta}</div>}
            {reason !== '' && (
              <div id={`${id}-r`} className="mt-0.5 max-w-40 truncate text-[10px] text-neutral-400" title={reason}>
                {reason}
              </div>
            )}
          </div>
          {item.status === 'done' && item.outputPath !== undefined && (
            <button
              type="button"
              tabIndex={-1}
              data-action="reveal"
              title="Show in folder"
              aria-label={`Show ${item.name} in folder`}
              aria-describedby={described}
              onClick={() => onReveal(item)}
              className={`${button} hover:bg-neutral-800 hover:text-neutral-200`}
            >
              <Icon name="folderOpen" />
            </button>
          )}
          <button
            type="button"
            tabIndex={-1}
            data-action="remove"
            title="Remove item"
            aria-label={`Remove ${item.name}`}
            aria-describedby={described}
            onClick={() => onRemove(item)}
            className={`${button} hover:bg-danger-wash hover:text-red-400`}
          >
            <Icon name="trash" />
          </button>
        </div>
      </div>
      <div role="gridcell" className="h-1.5 w-full overflow-hidden rounded-full border border-track-edge bg-neutral-950">
        {/*
          The fill is as wide as the track and slid left by what it lacks, so a
          progress event moves it without a layout. A running fill follows each
          event at once (its shimmer shows the motion); the others slide and
          change colour over 300 ms.
        */}
        <div
          role="progressbar"
          aria-label={item.name}
          aria-valuenow={percent}
          className={`relative h-full w-full overflow-hidden rounded-full ${running ? '' : 'transition-[transform,background-color] duration-300 ease-out'} ${FILL_COLOUR[item.status]}`}
          style={{ transform: `translateX(${percent - 100}%)` }}
        >
          {running && (
            // The band spans the part of the fill in the track, as if the fill were that wide.
            <div className="absolute inset-0 origin-right" style={{ transform: `scaleX(${percent / 100})` }}>
              <Shimmer />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

export default memo(ItemCard);
