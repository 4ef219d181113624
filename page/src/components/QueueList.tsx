import { Upload } from 'lucide-react';
import type { QueueItem } from '../model/queue.ts';
import ItemCard from './ItemCard.tsx';

interface Props {
  queue: QueueItem[];
  onAddFiles: () => void;
  onRemove: (item: QueueItem) => void;
}

export default function QueueList({ queue, onAddFiles, onRemove }: Props) {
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
          {queue.map((item) => (
            <ItemCard key={item.path} item={item} onRemove={onRemove} />
          ))}
        </ul>
      )}
    </div>
  );
}
