import { Upload } from 'lucide-preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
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
  const area = useRef<HTMLDivElement>(null);
  // The path of the card that holds the focus, and the queue as last shown.
  const focusedPath = useRef<string | null>(null);
  const shownQueue = useRef(queue);

  // A card that goes while it holds the focus (removed from the keyboard) would leave
  // the focus to the document, back at the top of the page. It goes instead to the
  // remove button of the card that took its place, else of the card before it, else
  // to the empty list's hint.
  useLayoutEffect(() => {
    const before = shownQueue.current;
    shownQueue.current = queue;
    const path = focusedPath.current;
    if (path === null || before === queue || document.activeElement !== document.body) return;
    const index = before.findIndex((item) => item.path === path);
    if (index < 0 || queue.some((item) => item.path === path)) return;
    focusedPath.current = null;
    const cards = area.current!.querySelectorAll('li');
    const next = cards.length > 0 ? cards[Math.min(index, cards.length - 1)] : area.current!;
    next.querySelector('button')?.focus();
  }, [queue]);

  const onFocusIn = (event: FocusEvent) => {
    const card = (event.target as Element).closest('li');
    const index = card ? Array.prototype.indexOf.call(card.parentElement!.children, card) : -1;
    focusedPath.current = queue[index]?.path ?? null;
  };
  // Focus that goes to another element outside the list. Focus that goes nowhere, as
  // when the focused card is taken out, keeps the card's path for the effect above.
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    if (to !== null && !area.current!.contains(to)) focusedPath.current = null;
  };

  const blocks: QueueItem[][] = [];
  for (let start = 0; start < queue.length; start += BLOCK) blocks.push(queue.slice(start, start + BLOCK));
  return (
    <div
      ref={area}
      onFocusIn={onFocusIn}
      onFocusOut={onFocusOut}
      className="custom-scrollbar relative min-h-0 flex-1 overflow-y-auto rounded-xl border border-neutral-800 bg-panel"
    >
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
