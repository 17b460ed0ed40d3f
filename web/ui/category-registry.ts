// The category-registry exports as one module, for code that loads it on demand (the import pipeline).

export { ICON_PATHS } from './icons/paths';
export {
  guessColorIdByCategory,
  guessIconKeyByName,
  InvalidIconKeyError,
  resolveCategoryStyle,
  validateIconKey,
} from './icons-registry';
export { InvalidColorIdError, validateColorId } from './palette-registry';
