import { Trash } from 'lucide-preact';
import { useId } from 'preact/hooks';
import { formatDuration, roundPercent, type ItemStatus, type QueueItem } from '../model/queue.ts';
import { useMotion } from '../motion.ts';
import { memo } from './memo.ts';

interface Props {
  item: QueueItem;
  /** The item's place in the queue, from 0, and the queue's length. */
  index: number;
  count: number;
  onRemove: (item: QueueItem) => void;
}

/** Every card is 78 px high, 8 px below the one before, in a list with 8 px of padding. */
export const CARD_PITCH = 78 + 8;
export const LIST_PADDING = 8;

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

function ItemCard({ item, index, count, onRemove }: Props) {
  const percent = roundPercent(item.progress);
  const running = item.status === 'running';
  const eta = running ? formatDuration(item.etaSeconds) : '';
  // A failed card says why where a running one shows its time left; a screen
  // reader reads it as the card's description.
  const reason = item.status === 'failed' ? (item.reason ?? '') : '';
  const reasonId = useId();
  return (
    <li
      aria-describedby={reason !== '' ? reasonId : undefined}
      aria-posinset={index + 1}
      aria-setsize={count}
      style={{ top: `${LIST_PADDING + index * CARD_PITCH}px` }}
      className="absolute inset-x-2 flex flex-col gap-2 rounded-lg border border-neutral-800 bg-neutral-900 p-3 transition-hover hover:border-neutral-700">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium text-neutral-200" title={item.name}>
            {item.name}
          </div>
          <div className="mt-0.5 truncate text-xs text-neutral-600" title={item.path}>
            {item.path}
          </div>
        </div>
        <div className="flex shrink-0 items-start gap-3">
          <div className="text-right">
            <div className={`text-xs font-semibold ${WORD_COLOUR[item.status]}`}>
              {running ? `${WORD[item.status]} ${percent}%` : WORD[item.status]}
            </div>
            {eta !== '' && <div className="mt-0.5 text-[10px] text-neutral-500">ETA: {eta}</div>}
            {reason !== '' && (
              <div id={reasonId} className="mt-0.5 max-w-40 truncate text-[10px] text-neutral-400" title={reason}>
                {reason}
              </div>
            )}
          </div>
          <button
            type="button"
            title="Remove item"
            aria-label={`Remove ${item.name}`}
            onClick={() => onRemove(item)}
            className="flex h-8 w-8 items-center justify-center rounded-md text-neutral-500 transition-hover hover:bg-danger-wash hover:text-red-400"
          >
            <Trash size={16} />
          </button>
        </div>
      </div>
      <div className="h-1.5 w-full overflow-hidden rounded-full border border-track-edge bg-neutral-950">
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
    </li>
  );
}

export default memo(ItemCard);
