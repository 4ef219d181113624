import { createLucideIcon } from 'lucide-preact';

// The plain triangle of Start, drawn on the same 24-unit grid and stroke as the other icons.
const PlayIcon = createLucideIcon('play', [['polygon', { points: '6 3 20 12 6 21 6 3', key: 'play' }]]);

export default PlayIcon;
