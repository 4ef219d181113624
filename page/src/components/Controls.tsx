import Icon from './icons.tsx';
import { TARGETS, type Target } from '../model/queue.ts';
import { memo } from './memo.ts';

interface Props {
  target: Target;
  outputDir: string;
  isRunning: boolean;
  canStart: boolean;
  onSelectTarget: (target: Target) => void;
  onChooseOutputDir: () => void;
  onStart: () => void;
}

const label = 'mb-1.5 block text-xs font-semibold tracking-wider text-neutral-500 uppercase';
const field =
  'w-full rounded-lg border border-neutral-800 bg-neutral-900 px-3 py-2.5 text-sm transition-hover ' +
  'focus:border-indigo-500 focus:ring-1 focus:ring-indigo-500 focus:outline-none';

function Controls({ target, outputDir, isRunning, canStart, onSelectTarget, onChooseOutputDir, onStart }: Props) {
  return (
    <section className="mb-6 grid grid-cols-1 gap-4 md:grid-cols-12">
      <div className="md:col-span-3">
        <label htmlFor="target" className={label}>
          Target
        </label>
        <select
          id="target"
          value={target}
          disabled={isRunning}
          onChange={(e) => onSelectTarget(e.currentTarget.value as Target)}
          className={`${field} appearance-none text-white`}
        >
          {TARGETS.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </div>

      <div className="md:col-span-7">
        <label htmlFor="output-dir" className={label}>
          Output Directory
        </label>
        <div className="flex gap-2">
          <input
            id="output-dir"
            type="text"
            readOnly
            value={outputDir}
            placeholder="Select destination..."
            onClick={onChooseOutputDir}
            onKeyDown={(e) => {
              if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) {
                e.preventDefault();
                onChooseOutputDir();
              }
            }}
            className={`${field} cursor-default text-neutral-300 placeholder:text-neutral-600`}
          />
          <button
            type="button"
            aria-label="Choose output folder"
            disabled={isRunning}
            onClick={onChooseOutputDir}
            className="rounded-lg border border-neutral-800 bg-neutral-800 px-4 py-2.5 transition-hover hover:border-neutral-700 hover:bg-neutral-700 disabled:cursor-not-allowed disabled:opacity-50"
          >
            <Icon name="folder" />
          </button>
        </div>
      </div>

      <div className="flex items-end md:col-span-2">
        <button
          type="button"
          disabled={!canStart}
          onClick={onStart}
          className="flex w-full items-center justify-center gap-2 rounded-lg bg-indigo-600 px-4 py-2.5 text-sm font-bold text-white transition-hover hover:bg-indigo-500 enabled:hover:shadow-glow disabled:cursor-not-allowed disabled:opacity-50"
        >
          {isRunning ? (
            'Converting...'
          ) : (
            <>
              <Icon name="play" />
              Start
            </>
          )}
        </button>
      </div>
    </section>
  );
}

export default memo(Controls);
