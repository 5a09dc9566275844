import './styles.css';
import { StiltworkApp } from './ui/app';

customElements.define('stiltwork-app', StiltworkApp);
