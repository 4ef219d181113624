import { render } from 'preact';
import './index.css';
import MainPage from './components/MainPage.tsx';

render(<MainPage />, document.getElementById('root')!);
