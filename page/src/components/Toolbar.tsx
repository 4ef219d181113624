import { useRef } from 'preact/hooks';
import Icon from './icons.tsx';
import { memo } from './memo.ts';

interface Props {
  isRunning: boolean;
  queueEmpty: boolean;
  onAddFiles: () => void;
  onClearQueue: () => void;
}

const button =
  'flex items-center gap-2 rounded-md border px-3 py-1.5 text-xs font-medium transition-hover disabled:opacity-50';

function Toolbar({ isRunning, queueEmpty, onAddFiles, onClearQueue }: Props) {
  const addFiles = useRef<HTMLButtonElement>(null);
  // Clear Queue turns itself off: the focus it held goes on to Add Files.
  const clear = (event: MouseEvent) => {
    const focused = document.activeElement === event.currentTarget;
    onClearQueue();
    if (focused) addFiles.current!.focus();
  };
  return (
    <div className="mb-4 flex">
      <div className="flex gap-2">
        <button
          ref={addFiles}
          type="button"
          disabled={isRunning}
          onClick={onAddFiles}
          className={`${button} border-neutral-800 bg-panel text-neutral-300 hover:bg-neutral-800 hover:text-white`}
        >
          <Icon name="plus" />
          Add Files
        </button>
        <button
          type="button"
          disabled={isRunning || queueEmpty}
          onClick={clear}
          className={`${button} border-transparent bg-transparent text-neutral-500 hover:bg-danger-wash hover:text-red-400`}
        >
          <Icon name="trash" />
          Clear Queue
        </button>
      </div>
    </div>
  );
}

export default memo(Toolbar);
