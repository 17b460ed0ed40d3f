// The icon and colour registries the repositories check stored values against.

export { InvalidColorIdError, isColorId, validateColorId } from '@base/color-keys';
export { InvalidIconKeyError, isCounterpartyIconKey, isIconKey, validateIconKey } from '@base/icon-keys';
