import { render } from 'preact';
import './index.css';
import MainPage from './components/MainPage.tsx';
import { keepMotionCheap } from './motion.ts';

keepMotionCheap();

render(<MainPage />, document.getElementById('root')!);
