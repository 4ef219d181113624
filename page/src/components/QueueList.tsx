import { Upload } from 'lucide-preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { QueueItem } from '../model/queue.ts';
import ItemCard, { CARD_PITCH, LIST_PADDING } from './ItemCard.tsx';

interface Props {
  queue: QueueItem[];
  onAddFiles: () => void;
  onRemove: (item: QueueItem) => void;
}

/** Cards kept on each side of the visible ones, for a quick scroll's next frames. */
const MARGIN = 4;

/**
 * The queue, of which only the cards in view exist (and a few on either side): every
 * card has the same height, so the list is as high as all of them and each card is
 * placed by its index. Also kept are the first and the last card, so that Tab enters
 * the list where it always did, and the card that holds the focus with its two
 * neighbours, so that a scroll never takes the focus away and Tab goes on to the
 * next item. A screen reader counts every item by each card's position and total.
 */
export default function QueueList({ queue, onAddFiles, onRemove }: Props) {
  const area = useRef<HTMLDivElement>(null);
  // The indexes of the first and last card in view or near it.
  const [span, setSpan] = useState<readonly [number, number]>([0, 2 * MARGIN]);
  // The card that holds the focus: its path and where it was last shown.
  const focusedPath = useRef<string | null>(null);
  const focusedIndex = useRef(0);
  const shownQueue = useRef(queue);

  const measure = () => {
    const { scrollTop, clientHeight } = area.current!;
    const first = Math.max(0, Math.floor((scrollTop - LIST_PADDING) / CARD_PITCH) - MARGIN);
    const last = Math.floor((scrollTop + clientHeight) / CARD_PITCH) + MARGIN;
    setSpan((span) => (span[0] === first && span[1] === last ? span : [first, last]));
  };
  // First measured once laid out, as the page shows for the first time: a
  // measurement now would lay the page out before it subscribes to its host.
  useLayoutEffect(() => {
    const resized = new ResizeObserver(measure);
    resized.observe(area.current!);
    return () => resized.disconnect();
  }, []);
  // A shorter queue may have moved the list up.
  useLayoutEffect(() => {
    if (queue.length > 0) measure();
  }, [queue.length]);

  // A card that goes while it holds the focus (removed from the keyboard) would leave
  // the focus to the document, back at the top of the page. It goes instead to the
  // remove button of the card that took its place, else of the card before it, else
  // to the empty list's hint.
  useLayoutEffect(() => {
    const before = shownQueue.current;
    shownQueue.current = queue;
    const path = focusedPath.current;
    if (path === null || before === queue || document.activeElement !== document.body) return;
    if (queue.some((item) => item.path === path)) return;
    focusedPath.current = null;
    const place = Math.min(focusedIndex.current, queue.length - 1) + 1;
    const next = queue.length > 0 ? area.current!.querySelector(`li[aria-posinset="${place}"]`) : area.current;
    next?.querySelector('button')?.focus();
  }, [queue]);

  const onFocusIn = (event: FocusEvent) => {
    const card = (event.target as Element).closest('li');
    const index = card ? Number(card.getAttribute('aria-posinset')) - 1 : -1;
    focusedPath.current = queue[index]?.path ?? null;
    focusedIndex.current = index;
  };
  // Focus that goes to another element outside the list. Focus that goes nowhere, as
  // when the focused card is taken out, keeps the card's path for the effect above.
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    if (to !== null && !area.current!.contains(to)) focusedPath.current = null;
  };

  const count = queue.length;
  const shown = new Set<number>();
  const last = Math.min(span[1], count - 1);
  for (let i = Math.min(span[0], last); i <= last; i++) shown.add(i);
  if (focusedPath.current !== null) {
    const path = focusedPath.current;
    const index = queue.findIndex((item) => item.path === path);
    // The focused card gone, the one that takes its place is to take the focus.
    if (index >= 0) focusedIndex.current = index;
    for (const near of [-1, 0, 1]) shown.add(Math.min(focusedIndex.current, count - 1) + near);
  }
  shown.add(0).add(count - 1);
  const indexes = [...shown].filter((i) => i >= 0 && i < count).sort((a, b) => a - b);

  return (
    <div
      ref={area}
      onScroll={measure}
      onFocusIn={onFocusIn}
      onFocusOut={onFocusOut}
      className="custom-scrollbar relative min-h-0 flex-1 overflow-y-auto rounded-xl border border-neutral-800 bg-panel"
    >
      {count === 0 ? (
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
        <ul role="list" aria-label="Queue" className="relative" style={{ height: `${count * CARD_PITCH + LIST_PADDING}px` }}>
          {indexes.map((i) => (
            <ItemCard key={queue[i].path} item={queue[i]} index={i} count={count} onRemove={onRemove} />
          ))}
        </ul>
      )}
    </div>
  );
}
