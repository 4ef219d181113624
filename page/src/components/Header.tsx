import { useMotion } from '../motion.ts';
import { memo } from './memo.ts';

interface Props {
  statusText: string;
  isRunning: boolean;
}

function Header({ statusText, isRunning }: Props) {
  const status = useMotion<HTMLDivElement>('pulse', isRunning);
  return (
    <header className="mb-6 flex items-end justify-between border-b border-neutral-800 pb-4">
      <div>
        <h1 className="text-3xl font-bold tracking-tight text-white">Mivora</h1>
        <p className="mt-1 text-sm text-neutral-500">High-performance batch video converter.</p>
      </div>
      <div className="text-right">
        <div className="text-xs font-semibold tracking-wider text-neutral-500 uppercase">Status</div>
        <div
          role="status"
          ref={status}
          className={`text-sm font-medium ${isRunning ? 'text-indigo-400' : 'text-neutral-300'}`}
        >
          {statusText}
        </div>
      </div>
    </header>
  );
}

export default memo(Header);
