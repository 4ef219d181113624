// The page's line icons, drawn on a 24-unit grid as stroked outlines in the current
// text colour. Each drawing is one path; a stroke looks the same as separate paths.
// They hide from screen readers: the control around each says what it does.
// The drawings are Lucide's (ISC License, Copyright (c) 2026 Lucide Icons and
// Contributors; trash, plus and upload derived from Feather, MIT License,
// Copyright (c) 2013-present Cole Bemis): packaging/notices/THIRD-PARTY-NOTICES.txt.

const DRAWINGS = {
  folder: 'M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z',
  folderOpen:
    'm6 14 1.5-2.9A2 2 0 0 1 9.24 10H20a2 2 0 0 1 1.94 2.5l-1.54 6a2 2 0 0 1-1.95 1.5H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3.9a2 2 0 0 1 1.69.9l.81 1.2a2 2 0 0 0 1.67.9H18a2 2 0 0 1 2 2v2',
  trash: 'M10 11v6M14 11v6M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6M3 6h18M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2',
  play: 'M6 3 20 12 6 21Z',
  plus: 'M5 12h14M12 5v14',
  upload: 'M12 3v12m5-7-5-5-5 5m14 7v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4',
} as const;

export type IconName = keyof typeof DRAWINGS;

export default function Icon({ name, size = 16, className }: { name: IconName; size?: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      className={className}
    >
      <path d={DRAWINGS[name]} />
    </svg>
  );
}
