// Kept apart from the form so the shell can name it without loading the form.
export const OTHER_BOOK_MEMBERS_HINT = 'Откройте эту книгу — управление доступно только активной книге.';
