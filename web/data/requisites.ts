// The requisite checks live below every layer, so the kit's forms check as the repositories do.
export * from '@base/requisites';
