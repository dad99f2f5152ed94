// Numbers the page's interactive elements and reads its text in one synchronous pass.
// Evaluated as a single expression; the value is the JSON text of the snapshot payload.
(() => {
  const MAX_NODES = 300;
  const MAX_SCAN = 3000;
  const MAX_TEXT = 20000;
  const MAX_NAME = 120;
  const MAX_VALUE = 80;
  const MAX_FRAMES = 20;
  const MAX_DEPTH = 2;
  const CANDIDATES = [
    'a', 'button', 'input', 'select', 'textarea', '[role=button]', '[role=link]', '[role=checkbox]',
    '[role=radio]', '[role=switch]', '[role=tab]', '[role=menuitem]', '[onclick]'
  ].join(',');

  const txt = (v) => {
    if (v === null || v === undefined) return '';
    return String(v).replace(/[\s\u00a0]+/g, ' ').trim();
  };
  const attr = (el, name) => {
    try {
      if (!el || typeof el.getAttribute !== 'function') return '';
      const v = el.getAttribute(name);
      return v === null || v === undefined ? '' : String(v);
    } catch (e) {
      return '';
    }
  };
  const tagOf = (el) => {
    try {
      return String(el.tagName || '').toLowerCase();
    } catch (e) {
      return '';
    }
  };
  const roleOf = (el) => {
    const explicit = txt(attr(el, 'role'));
    if (explicit) return explicit;
    const tag = tagOf(el);
    if (tag === 'a') return 'link';
    if (tag === 'button') return 'button';
    if (tag === 'select') return 'select';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'input') {
      const type = txt(attr(el, 'type')).toLowerCase() || 'text';
      if (type === 'submit' || type === 'button' || type === 'reset' || type === 'image') return 'button';
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      if (type === 'hidden') return 'hidden';
      return 'textbox';
    }
    return 'element';
  };
  const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);
  const currentValue = (el) => {
    try {
      return txt(el.value);
    } catch (e) {
      return '';
    }
  };
  const nameOf = (el) => {
    const first = (s) => cut(txt(s), MAX_NAME);
    let n = first(attr(el, 'aria-label'));
    if (n) return n;
    let rendered = '';
    try {
      rendered = txt(el.innerText);
      if (!rendered) rendered = txt(el.textContent);
    } catch (e) {
      rendered = '';
    }
    n = cut(rendered, MAX_NAME);
    if (n) return n;
    try {
      const icon = el.querySelector('img[alt],svg[aria-label]');
      if (icon) {
        n = first(attr(icon, 'alt') || attr(icon, 'aria-label'));
        if (n) return n;
      }
    } catch (e) {
      // an element without querySelector has no icon text
    }
    for (const a of ['title', 'placeholder']) {
      n = first(attr(el, a));
      if (n) return n;
    }
    n = cut(currentValue(el), MAX_NAME);
    if (n) return n;
    for (const a of ['alt', 'name']) {
      n = first(attr(el, a));
      if (n) return n;
    }
    return first(attr(el, 'href'));
  };
  const visible = (el) => {
    try {
      if (!el.getClientRects || el.getClientRects().length === 0) return false;
      const doc = el.ownerDocument;
      const view = (doc && doc.defaultView) || window;
      const style = view.getComputedStyle ? view.getComputedStyle(el) : null;
      if (!style) return true;
      if (style.visibility === 'hidden' || style.display === 'none') return false;
      if (parseFloat(style.opacity) === 0) return false;
      return true;
    } catch (e) {
      return false;
    }
  };
  const isFormControl = (el) => {
    const tag = tagOf(el);
    return tag === 'input' || tag === 'select' || tag === 'textarea';
  };
  const collect = (doc, depth) => {
    const out = [];
    if (!doc || depth > MAX_DEPTH) return out;
    let candidates;
    try {
      candidates = doc.querySelectorAll(CANDIDATES);
    } catch (e) {
      return out;
    }
    const scan = Math.min(candidates.length, MAX_SCAN);
    for (let i = 0; i < scan; i++) {
      const el = candidates[i];
      try {
        if (roleOf(el) === 'hidden' || !visible(el)) continue;
        out.push(el);
      } catch (e) {
        // one odd element must not cost the whole snapshot
      }
    }
    let frames = [];
    try {
      frames = doc.querySelectorAll('iframe');
    } catch (e) {
      frames = [];
    }
    const frameCount = Math.min(frames.length, MAX_FRAMES);
    for (let i = 0; i < frameCount; i++) {
      let inner = null;
      try {
        inner = frames[i].contentDocument;
      } catch (e) {
        inner = null;
      }
      if (!inner) continue;
      try {
        for (const el of collect(inner, depth + 1)) out.push(el);
      } catch (e) {
        // a frame that misbehaves is left out
      }
    }
    return out;
  };

  let all = [];
  try {
    all = collect(document, 0);
  } catch (e) {
    all = [];
  }
  let kept = all;
  let wasCut = false;
  if (all.length > MAX_NODES) {
    wasCut = true;
    const reserve = Math.floor(MAX_NODES / 3);
    const marked = new Set();
    for (let i = 0; i < all.length && marked.size < reserve; i++) {
      if (isFormControl(all[i])) marked.add(i);
    }
    let budget = MAX_NODES - marked.size;
    kept = [];
    for (let i = 0; i < all.length; i++) {
      if (marked.has(i)) {
        kept.push(all[i]);
      } else if (budget > 0) {
        kept.push(all[i]);
        budget--;
      }
    }
  }

  const refs = [];
  const nodes = [];
  for (let i = 0; i < kept.length; i++) {
    const el = kept[i];
    let role = 'element';
    let name = '';
    let value = null;
    try {
      role = roleOf(el);
      name = nameOf(el);
      if (isFormControl(el)) {
        const v = cut(currentValue(el), MAX_VALUE);
        if (v) value = v;
      }
    } catch (e) {
      // keep the defaults for this node
    }
    nodes.push({ ref: String(i + 1), role: role, name: name, value: value });
    refs.push(el);
  }

  let text = '';
  try {
    const root = document.querySelector('main, article, [role=main]') || document.body || document.documentElement;
    text = root ? String(root.innerText || '') : '';
  } catch (e) {
    text = '';
  }
  text = text.replace(/[ \t\u00a0]+/g, ' ').replace(/\n{3,}/g, '\n\n').trim();
  if (text.length > MAX_TEXT) text = text.slice(0, MAX_TEXT);

  const note = wasCut ? '（可交互元素太多，超过 ' + MAX_NODES + ' 个的部分没列出来；' + '没找到的东西可能在下面，试着往下滚）' : '';

  let url = '';
  let title = '';
  try {
    url = String(location.href);
  } catch (e) {
    url = '';
  }
  try {
    title = document.title ? String(document.title) : '';
  } catch (e) {
    title = '';
  }
  try {
    window.__tavi = { refs: refs, url: url };
  } catch (e) {
    // a page that forbids the global still gets its snapshot; clicks then report stale
  }
  return JSON.stringify({ url: url, title: title, note: note, nodes: nodes, text: text });
})()
