// Generated statements the import benches read: n rows of card spending over four years, with
// 20 categories and 50 shops, as a bank QIF or a semicolon CSV. `shops` gives a shop of its own
// to every so many rows instead, so every piece of the file names a shop no earlier piece named.

export function qif(n, { shopEvery = 0 } = {}) {
  const out = ['!Account', 'NКарта', 'TBank', '^', '!Type:Bank'];
  for (let i = 0; i < n; i++) {
    const d = new Date(2020, 0, 1 + (i % 1500));
    out.push(
      `D${d.getMonth() + 1}/${d.getDate()}'${String(d.getFullYear()).slice(2)}`,
      `T-${(i % 5000) + 1},${String(i % 100).padStart(2, '0')}`,
      `PМагазин ${shopEvery > 0 ? Math.floor(i / shopEvery) : i % 50}`,
      `Mпокупка ${i}`,
      `LРасходы:Категория ${i % 20}`,
      '^',
    );
  }
  return `${out.join('\n')}\n`;
}

export function csv(n) {
  const out = ['Дата;Сумма;Описание;Категория;Контрагент'];
  for (let i = 0; i < n; i++) {
    const d = new Date(2020, 0, 1 + (i % 1500));
    out.push(
      `${String(d.getDate()).padStart(2, '0')}.${String(d.getMonth() + 1).padStart(2, '0')}.${d.getFullYear()};-${(i % 5000) + 1},${i % 100};покупка ${i};Категория ${i % 20};Магазин ${i % 50}`,
    );
  }
  return `${out.join('\n')}\n`;
}
