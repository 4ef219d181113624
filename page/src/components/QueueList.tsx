import { Upload } from 'lucide-preact';
import type { QueueItem } from '../model/queue.ts';
import ItemCard from './ItemCard.tsx';
import { memo } from './memo.ts';

interface Props {
  queue: QueueItem[];
  onAddFiles: () => void;
  onRemove: (item: QueueItem) => void;
}

// Cards are rendered in blocks so that an event for one item revisits one block of
// cards, not the whole queue: a block whose items are all unchanged is skipped.
const BLOCK = 64;

interface BlockProps {
  items: QueueItem[];
  onRemove: (item: QueueItem) => void;
}

const sameItems = (a: BlockProps, b: BlockProps) =>
  a.onRemove === b.onRemove && a.items.length === b.items.length && a.items.every((item, i) => item === b.items[i]);

const Block = memo(function Block({ items, onRemove }: BlockProps) {
  return items.map((item) => <ItemCard key={item.path} item={item} onRemove={onRemove} />);
}, sameItems);

export default function QueueList({ queue, onAddFiles, onRemove }: Props) {
  const blocks: QueueItem[][] = [];
  for (let start = 0; start < queue.length; start += BLOCK) blocks.push(queue.slice(start, start + BLOCK));
  return (
    <div className="custom-scrollbar relative min-h-0 flex-1 overflow-y-auto rounded-xl border border-neutral-800 bg-panel">
      {queue.length === 0 ? (
        <button
          type="button"
          onClick={onAddFiles}
          className="absolute inset-2 flex flex-col items-center justify-center rounded-xl border-2 border-dashed border-neutral-800 transition-hover hover:border-hint-edge hover:bg-hint-wash"
        >
          <Upload size={32} className="text-neutral-500" />
          <span className="mt-2 text-sm font-medium text-neutral-400">Drag &amp; drop video files here</span>
          <span className="mt-1 text-xs text-neutral-600">or click to browse</span>
        </button>
      ) : (
        <ul aria-label="Queue" className="flex flex-col gap-2 p-2">
          {blocks.map((items, i) => (
            <Block key={i} items={items} onRemove={onRemove} />
          ))}
        </ul>
      )}
    </div>
  );
}
