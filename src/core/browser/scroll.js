// Scrolls the window by a share of its height, or to the top or bottom. Evaluates to the JSON status text.
(() => {
  try {
    const dir = '__DIR__';
    const h = window.innerHeight || 800;
    if (dir === 'top') {
      window.scrollTo(0, 0);
    } else if (dir === 'bottom') {
      const root = document.documentElement ? document.documentElement.scrollHeight : 0;
      const body = document.body ? document.body.scrollHeight : 0;
      window.scrollTo(0, Math.max(root || 0, body || 0, h));
    } else {
      const step = Math.round(h * __AMOUNT__);
      window.scrollBy(0, dir === 'up' ? -step : step);
    }
  } catch (e) {
    return JSON.stringify({ status: 'error', message: String(e) });
  }
  return JSON.stringify({ status: 'ok' });
})()
