import { memo } from './memo.ts';

function Footer({ onOpenLink }: { onOpenLink: () => void }) {
  return (
    <footer className="mt-3 text-center">
      <button
        type="button"
        onClick={onOpenLink}
        className="text-xs text-neutral-500 underline transition-hover hover:text-neutral-200"
      >
        Click here to connect with me!
      </button>
    </footer>
  );
}

export default memo(Footer);
