// The UI kit's entry: importing it brings the one stylesheet into the application.
import './styles.css';

export * from './theme';
export * from './tokens';
