// Replaces the value of a numbered control the way a framework sees typing: through the native setter,
// followed by input and change events. Evaluates to the JSON status text.
(() => {
  const state = window.__tavi;
  const el = state && state.refs ? state.refs[__REF__ - 1] : undefined;
  if (!el) return JSON.stringify({ status: 'stale' });
  const text = __TEXT__;
  try {
    el.focus();
  } catch (e) {
    // typing goes on without the focus
  }
  try {
    const view = (el.ownerDocument && el.ownerDocument.defaultView) || window;
    let setter = null;
    if (el instanceof view.HTMLTextAreaElement) {
      setter = Object.getOwnPropertyDescriptor(view.HTMLTextAreaElement.prototype, 'value').set;
    } else if (el instanceof view.HTMLInputElement) {
      setter = Object.getOwnPropertyDescriptor(view.HTMLInputElement.prototype, 'value').set;
    }
    if (setter) {
      setter.call(el, text);
    } else if ('value' in el) {
      el.value = text;
    } else {
      el.textContent = text;
    }
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  } catch (e) {
    return JSON.stringify({ status: 'error', message: String(e) });
  }
  return JSON.stringify({ status: 'ok' });
})()
