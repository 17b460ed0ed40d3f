// The UI kit's entry: importing it brings the one stylesheet into the application.
import './styles.css';
import './kit.css';

export * from './account-kinds';
export * from './amount';
export * from './app-icons';
export * from './controls';
export * from './drawer';
export * from './format';
export * from './hooks';
export * from './IconViews';
export * from './i18n';
export * from './icons-registry';
export * from './layers';
export * from './loaders';
export * from './Modal';
export * from './palette-registry';
export * from './storage';
export * from './Toast';
export * from './theme';
export * from './tokens';
export * from './useIsMobile';
