// Stands in for the application until the page shell exists.
export function Placeholder() {
  return (
    <main style={{ fontFamily: 'system-ui, sans-serif', padding: 32 }}>
      <h1>квор.ва</h1>
    </main>
  );
}
