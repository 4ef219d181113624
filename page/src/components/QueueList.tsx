import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { QueueItem } from '../model/queue.ts';
import Icon from './icons.tsx';
import ItemCard from './ItemCard.tsx';

interface Props {
  queue: QueueItem[];
  onAddFiles: () => void;
  onRemove: (item: QueueItem) => void;
  onReveal: (item: QueueItem) => void;
}

/** Cards kept on each side of the visible ones, for a quick scroll's next frames. */
const MARGIN = 4;

/**
 * The distance from one card's top to the next one's, and the list's padding (the
 * same as the space between two cards), in px. Cards are sized in rem, so both
 * follow the font size; until a card has been measured, they are reckoned from it
 * (a card is 4.75rem and its two 1 px borders high, 0.5rem apart).
 */
interface Geometry {
  pitch: number;
  pad: number;
}

function reckoned(): Geometry {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return { pitch: 5.25 * rem + 2, pad: rem / 2 };
}

type Stop = 'row' | 'remove' | 'reveal';

/**
 * The queue as one widget, a grid of one column of rows, of which only the cards in
 * view exist (and a few on either side): every card has the same height, so the list
 * is as high as all of them and each card is placed by its index. The arrow keys,
 * Home, End, Page Up and Page Down move the focus from card to card through the whole
 * queue, Left and Right to a card's buttons and back; the card that holds the focus
 * always exists, and it is the list's one stop for Tab, so that Tab goes on past the
 * list. A screen reader counts every item by each card's position and total.
 */
export default function QueueList({ queue, onAddFiles, onRemove, onReveal }: Props) {
  const area = useRef<HTMLDivElement>(null);
  // The indexes of the first and last card in view or near it.
  const [span, setSpan] = useState<readonly [number, number]>([0, 2 * MARGIN]);
  const [geometry, setGeometry] = useState<Geometry>({ pitch: 86, pad: 8 });
  const shape = useRef(geometry);
  shape.current = geometry;
  // The list's stop for Tab: the path of its card, and where that card was last
  // shown. When that card goes, the one that takes its place is the stop.
  const [activePath, setActivePath] = useState<string | null>(null);
  const activeIndex = useRef(0);
  // The card and the control in it that hold the focus, while one does.
  const focused = useRef<{ path: string; stop: Stop } | null>(null);
  // A card that the keys moved to, to be focused once it exists.
  const toFocus = useRef<number | null>(null);
  const shownQueue = useRef(queue);

  const measureSpan = () => {
    const { scrollTop, clientHeight } = area.current!;
    const { pitch, pad } = shape.current;
    const first = Math.max(0, Math.floor((scrollTop - pad) / pitch) - MARGIN);
    const last = Math.floor((scrollTop + clientHeight) / pitch) + MARGIN;
    setSpan((span) => (span[0] === first && span[1] === last ? span : [first, last]));
  };
  // The cards' height, from the tallest of those shown; before any, from the font size.
  const measure = () => {
    const cards = area.current!.querySelectorAll('[role=row]');
    let next = reckoned();
    if (cards.length > 0) {
      let height = 0;
      for (const card of cards) height = Math.max(height, card.getBoundingClientRect().height);
      next = { pitch: height + next.pad, pad: next.pad };
    }
    const { pitch, pad } = shape.current;
    if (Math.abs(next.pitch - pitch) > 0.01 || next.pad !== pad) {
      shape.current = next;
      setGeometry(next);
    }
    measureSpan();
  };
  // First measured once laid out, as the page shows for the first time: a
  // measurement now would lay the page out before it subscribes to its host.
  // The first card is watched too: a change of the font size changes its height.
  const resized = useRef<ResizeObserver | null>(null);
  const watched = useRef<Element | null>(null);
  useLayoutEffect(() => {
    resized.current = new ResizeObserver(measure);
    resized.current.observe(area.current!);
    return () => resized.current!.disconnect();
  }, []);
  useLayoutEffect(() => {
    const first = area.current!.querySelector('[role=row]');
    if (first === watched.current) return;
    if (watched.current) resized.current!.unobserve(watched.current);
    watched.current = first;
    if (first) resized.current!.observe(first);
  });
  // A shorter queue may have moved the list up.
  useLayoutEffect(() => {
    if (queue.length > 0) measure();
  }, [queue.length]);

  const count = queue.length;
  // The stop's card: where its path now is, else the card in its place.
  let active = activePath === null ? -1 : queue[activeIndex.current]?.path === activePath ? activeIndex.current : -1;
  if (active < 0 && activePath !== null) active = queue.findIndex((item) => item.path === activePath);
  if (active < 0) active = Math.min(activeIndex.current, count - 1);
  activeIndex.current = Math.max(0, active);

  const rowAt = (index: number) => area.current!.querySelector<HTMLElement>(`[role=row][aria-posinset="${index + 1}"]`);

  // A card that goes while it holds the focus (removed from the keyboard) would leave
  // the focus to the document, back at the top of the page. It goes instead to the
  // same control of the card that took its place, else of the card before it, else
  // to the empty list's hint; where the list shows now stays as it is, since the
  // removal may be answered long after the person has scrolled elsewhere.
  useLayoutEffect(() => {
    const before = shownQueue.current;
    shownQueue.current = queue;
    const was = focused.current;
    if (was === null || before === queue || document.activeElement !== document.body) return;
    if (queue.some((item) => item.path === was.path)) return;
    focused.current = null;
    const row = queue.length > 0 ? rowAt(activeIndex.current) : null;
    const next = row === null ? area.current!.querySelector('button') : was.stop === 'row' ? row : (row.querySelector<HTMLElement>(`[data-action=${was.stop}]`) ?? row);
    next?.focus({ preventScroll: true });
  }, [queue]);

  // The card the keys moved to, now that it exists: focused, and scrolled into view
  // as little as it takes.
  const bringIn = (row: HTMLElement) => {
    row.focus({ preventScroll: true });
    row.scrollIntoView({ block: 'nearest' });
  };
  useLayoutEffect(() => {
    if (toFocus.current === null) return;
    const row = rowAt(toFocus.current);
    toFocus.current = null;
    if (row !== null) bringIn(row);
  });

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const from = event.target as HTMLElement;
    const row = from.closest<HTMLElement>('[role=row]');
    if (row === null) return;
    // Back out of the list from a card's button: Tab goes on from the card itself.
    if (event.key === 'Tab' && event.shiftKey && from !== row) row.focus();
    const index = Number(row.getAttribute('aria-posinset')) - 1;
    const page = Math.max(1, Math.floor(area.current!.clientHeight / shape.current.pitch));
    const targets: Record<string, number> = {
      ArrowDown: index + 1,
      ArrowUp: index - 1,
      PageDown: index + page,
      PageUp: index - page,
      Home: 0,
      End: count - 1,
    };
    if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
      const stops = [row, ...row.querySelectorAll<HTMLElement>('button')];
      const next = stops[stops.indexOf(from) + (event.key === 'ArrowRight' ? 1 : -1)];
      event.preventDefault();
      next?.focus();
      return;
    }
    if (!(event.key in targets)) return;
    event.preventDefault();
    const to = Math.max(0, Math.min(count - 1, targets[event.key]));
    activeIndex.current = to;
    setActivePath(queue[to].path);
    // A card that exists takes the focus at once; another one once it is made.
    const card = rowAt(to);
    if (card === null) toFocus.current = to;
    else bringIn(card);
  };

  const onFocusIn = (event: FocusEvent) => {
    const target = event.target as HTMLElement;
    const row = target.closest('[role=row]');
    if (row === null) {
      focused.current = null;
      return;
    }
    const index = Number(row.getAttribute('aria-posinset')) - 1;
    const path = queue[index]?.path;
    if (path === undefined) return;
    focused.current = { path, stop: target === row ? 'row' : ((target.dataset.action as Stop | undefined) ?? 'row') };
    activeIndex.current = index;
    if (path !== activePath) setActivePath(path);
  };
  // Focus that goes to another element outside the list. Focus that goes nowhere, as
  // when the focused card is taken out, keeps the card's path for the effect above.
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    if (to !== null && !area.current!.contains(to)) focused.current = null;
  };

  const shown = new Set<number>();
  const last = Math.min(span[1], count - 1);
  for (let i = Math.min(span[0], last); i <= last; i++) shown.add(i);
  if (count > 0) shown.add(activeIndex.current);
  const indexes = [...shown].sort((a, b) => a - b);
  const { pitch, pad } = geometry;

  return (
    <div
      ref={area}
      onScroll={measureSpan}
      onFocusIn={onFocusIn}
      onFocusOut={onFocusOut}
      onKeyDown={onKeyDown}
      className="custom-scrollbar relative min-h-[calc(11rem+6px)] flex-[1_1_0px] overflow-y-auto rounded-xl border border-neutral-800 bg-panel"
    >
      {count === 0 ? (
        <button
          type="button"
          onClick={onAddFiles}
          className="absolute inset-2 flex flex-col items-center justify-center rounded-xl border-2 border-dashed border-neutral-800 transition-hover hover:border-hint-edge hover:bg-hint-wash"
        >
          <Icon name="upload" size={32} className="text-neutral-500" />
          <span className="mt-2 text-sm font-medium text-neutral-400">Drag &amp; drop video files here</span>
          <span className="mt-1 text-xs text-neutral-600">or click to browse</span>
        </button>
      ) : (
        <div
          role="treegrid"
          aria-label="Queue"
          aria-rowcount={count}
          className="relative"
          style={{ height: `${count * pitch + pad}px` }}
        >
          {indexes.map((i) => (
            <ItemCard
              key={queue[i].path}
              item={queue[i]}
              index={i}
              count={count}
              top={pad + i * pitch}
              active={i === activeIndex.current}
              onRemove={onRemove}
              onReveal={onReveal}
            />
          ))}
        </div>
      )}
    </div>
  );
}
