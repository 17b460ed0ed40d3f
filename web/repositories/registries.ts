// The icon and colour registries the repositories check stored values against.
export {
  guessColorIdByCategory,
  guessIconKeyByName,
  InvalidIconKeyError,
  isCounterpartyIconKey,
  isIconKey,
  validateIconKey,
} from '@ui/icons-registry';
export { InvalidColorIdError, isColorId, validateColorId } from '@ui/palette-registry';
