// Clicks an element numbered by the last snapshot; evaluates to the JSON status text.
(() => {
  const state = window.__tavi;
  const el = state && state.refs ? state.refs[__REF__ - 1] : undefined;
  if (!el) return JSON.stringify({ status: 'stale' });
  try {
    el.scrollIntoView({ block: 'center' });
  } catch (e) {
    // scrolling is a courtesy; the click below is what counts
  }
  try {
    el.focus();
  } catch (e) {
    // not every element takes the focus
  }
  try {
    el.click();
  } catch (e) {
    return JSON.stringify({ status: 'error', message: String(e) });
  }
  return JSON.stringify({ status: 'ok' });
})()
