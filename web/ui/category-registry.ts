// The category-registry exports as one module, for code that loads it on demand (the import pipeline).

export {
  guessColorIdByCategory,
  guessIconKeyByName,
  ICON_PATHS,
  InvalidIconKeyError,
  resolveCategoryStyle,
  validateIconKey,
} from './icons-registry';
export { InvalidColorIdError, validateColorId } from './palette-registry';
