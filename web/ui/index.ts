// The UI kit's entry: importing it brings the one stylesheet into the application.
import './styles.css';

export * from './account-kinds';
export * from './IconViews';
export * from './i18n';
export * from './icons-registry';
export * from './palette-registry';
export * from './theme';
export * from './tokens';
export * from './useIsMobile';
