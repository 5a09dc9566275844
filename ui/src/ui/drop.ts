// Files dropped anywhere on the window are opened; while they are dragged over it, the host
// element carries the class "dropping" (the view shows a hint).
export function installDrop(host: HTMLElement, open: (files: File[]) => void): void {
  let depth = 0;
  const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');
  window.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    depth++;
    host.classList.add('dropping');
  });
  window.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (!depth) host.classList.remove('dropping');
  });
  window.addEventListener('dragover', (e) => {
    if (hasFiles(e)) e.preventDefault();
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    host.classList.remove('dropping');
    const files = [...(e.dataTransfer?.files ?? [])];
    if (files.length) open(files);
  });
}
