// Files dragged in from another program, handed to the page as the drop of
// those files. Runs in the program's own script world, never the page's, as
// the body of an async function with the arguments:
//   action  "over" (the pointer moved), "leave" (the drag left) or "drop"
//   x, y    the pointer in the view's CSS pixels
//   types   the dropped files' MIME types, a line each
//   token   for "drop": the key the program's file chooser answers with the
//           dropped files, once, for this drop only
// "over" answers whether the page takes the drop there, "drop" whether it
// took it. While the drag hovers the page sees what a browser shows it then:
// how many files, of which types, but no names and no bytes.
const state = globalThis.fileDropState || (globalThis.fileDropState = {target: null});
const point = document.elementFromPoint(x, y) || document.body || document.documentElement;

function fire(type, target, transfer, related) {
  const event = new DragEvent(type, {
    bubbles: true, cancelable: type !== 'dragleave', composed: true, view: window,
    clientX: x, clientY: y, dataTransfer: transfer, relatedTarget: related || null});
  return !target.dispatchEvent(event);  // true: the page called preventDefault()
}

function hovering() {
  const transfer = new DataTransfer();
  for (const type of types.split('\n')) transfer.items.add(new File([], '', {type}));
  return transfer;
}

if (action === 'leave') {
  if (state.target) fire('dragleave', state.target, hovering());
  state.target = null;
  return false;
}
if (action === 'over') {
  if (point !== state.target) {
    const previous = state.target;
    fire('dragenter', point, hovering(), previous);
    if (previous) fire('dragleave', previous, hovering(), point);
    state.target = point;
  }
  return fire('dragover', point, hovering());
}

// The drop: the program's file chooser answers this one input, which the
// page cannot reach, with the dropped files as the engine reads files the
// user chose (from disk, as they are sent), not copied into memory.
state.target = null;
return await new Promise(resolve => {
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  input.accept = 'application/x-file-drop-' + token;
  const timer = setTimeout(() => resolve(false), 10000);
  input.addEventListener('cancel', () => { clearTimeout(timer); resolve(false); });
  input.addEventListener('change', () => {
    clearTimeout(timer);
    const transfer = new DataTransfer();
    for (const file of input.files) transfer.items.add(file);
    resolve(fire('drop', point, transfer));
  });
  input.click();
});
