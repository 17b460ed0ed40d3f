// The start's notice of an unfinished import is made before the language is known: it is drawn in
// the window's language, the Russian as it always read.
import { ensureLocaleLoaded, translatorFor } from '@ui/i18n';
import { beforeAll, describe, expect, it } from 'vitest';
import { bannerLine, unfinishedImportFailure, unfinishedImportTexts } from './banner-text';

const banner = (texts: ReturnType<typeof unfinishedImportTexts>, textKey?: string) => ({
  text: '',
  kind: 'warning' as const,
  texts,
  ...(textKey ? { textKey } : {}),
});

describe('the unfinished import notice', () => {
  beforeAll(() => ensureLocaleLoaded('en'));

  it.each([
    [
      [{ fileName: 'выписка.csv', removed: 3 }],
      'Импорт «выписка.csv» не был завершён: приложение закрылось во время записи. Записанные 3 операции удалены — книга такая же, как до импорта. Импортируйте файл ещё раз.',
      'The import of “выписка.csv” was not finished: the application closed while writing. The 3 transactions written were removed — the book is as it was before the import. Import the file again.',
    ],
    [
      [
        { fileName: 'a.csv', removed: 1 },
        { fileName: 'b.csv', removed: 0 },
      ],
      'Импорт «a.csv» не был завершён: приложение закрылось во время записи. Записанные 1 операция удалены — книга такая же, как до импорта. Импортируйте файл ещё раз. Импорт «b.csv» не был завершён: приложение закрылось во время записи. Ничего из него не записано — книга такая же, как до импорта. Импортируйте файл ещё раз.',
      'The import of “a.csv” was not finished: the application closed while writing. The 1 transaction written was removed — the book is as it was before the import. Import the file again. The import of “b.csv” was not finished: the application closed while writing. Nothing from it was written — the book is as it was before the import. Import the file again.',
    ],
  ])('%j', (undone, ru, en) => {
    expect(bannerLine(banner(unfinishedImportTexts(undone)), translatorFor('ru'))).toBe(ru);
    expect(bannerLine(banner(unfinishedImportTexts(undone)), translatorFor('en'))).toBe(en);
  });

  it('says a failed take-back in either language, after it the schema notice', () => {
    const failed = banner([unfinishedImportFailure(new Error('disk I/O error'))], 'error.schemaChanged');
    expect(bannerLine(failed, translatorFor('ru'))).toMatch(
      /^Не удалось удалить записанную часть незавершённого импорта: disk I\/O error\. Приложение попробует снова при следующем запуске\. Структура книги изменена/,
    );
    expect(bannerLine(failed, translatorFor('en'))).not.toMatch(/[А-Яа-яЁё]/);
  });
});
