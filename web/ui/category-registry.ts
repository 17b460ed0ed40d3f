// The category-registry exports as one module, for code that loads it on demand (the import pipeline).

export { guessColorIdByCategory, guessIconKeyByName } from '@base/name-guess';
export { ICON_PATHS } from './icons/paths';
export { InvalidIconKeyError, resolveCategoryStyle, validateIconKey } from './icons-registry';
export { InvalidColorIdError, validateColorId } from './palette-registry';
