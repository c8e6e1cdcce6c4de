// The viewer: Contents, Index and Search on the left, the topic on the right at its own path.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const frame = $('topic');
  const el = (tag, props, ...children) => {
    const node = Object.assign(document.createElement(tag), props);
    node.append(...children);
    return node;
  };
  // Entry names as the server matches them: either separator, any case.
  const fold = (name) => name.replace(/\\/g, '/').toLowerCase();
  const pathOf = (local) => local.split('#')[0];
  const urlOf = (local) => {
    const hash = local.indexOf('#');
    const path = hash < 0 ? local : local.slice(0, hash);
    return '/' + path.split('/').map(encodeURIComponent).join('/') +
        (hash < 0 ? '' : '#' + encodeURI(local.slice(hash + 1)));
  };
  const open = (local, words) => {
    highlight = words || null;
    frame.contentWindow.location.assign(urlOf(local));
  };

  // Tabs.
  const tabs = ['contents', 'index', 'search'];
  const choose = (name) => {
    for (const tab of tabs) {
      $('tab-' + tab).setAttribute('aria-selected', String(tab === name));
      $(tab).hidden = tab !== name;
    }
    if (name === 'index') {
      loadIndex();
      $('index-filter').focus();
    }
    if (name === 'search') $('search-box').focus();
  };
  for (const tab of tabs) $('tab-' + tab).addEventListener('click', () => choose(tab));

  // Contents: the first level shown, each item's children made when it is first opened.
  let contents = [];
  let places = new Map();  // folded path -> the first item's indexes from the root
  const tree = document.querySelector('#contents .tree');
  const mapPlaces = () => {
    places = new Map();
    const walk = (nodes, trail) => nodes.forEach((node, i) => {
      const place = trail.concat(i);
      const path = fold(pathOf(node.local));
      if (path && !places.has(path)) places.set(path, place);
      walk(node.children, place);
    });
    walk(contents, []);
  };
  const item = (node) => {
    const li = el('li', {role: 'treeitem'});
    li.node = node;
    const row = el('div');
    if (node.children.length) {
      li.setAttribute('aria-expanded', 'false');
      const twist = el('button', {className: 'twist', title: 'Open or close', tabIndex: -1});
      twist.addEventListener('click', () => toggle(li));
      row.append(twist);
    } else {
      row.append(el('span', {className: 'leaf'}));
    }
    const link = node.local ? el('a', {href: urlOf(node.local), target: 'topic'}, node.name)
                            : el('a', {}, node.name);
    if (!node.local && node.children.length) link.addEventListener('click', () => toggle(li));
    row.append(link);
    li.append(row);
    return li;
  };
  const fill = (ul, nodes) => ul.replaceChildren(...nodes.map(item));
  const toggle = (li, opened) => {
    const open = opened === undefined ? li.getAttribute('aria-expanded') !== 'true' : opened;
    if (!li.querySelector(':scope > ul')) {
      const ul = el('ul', {role: 'group'});
      fill(ul, li.node.children);
      li.append(ul);
    }
    li.querySelector(':scope > ul').hidden = !open;
    li.setAttribute('aria-expanded', String(open));
  };
  let current = null;
  const follow = (path) => {
    if (current) current.classList.remove('current');
    current = null;
    const place = places.get(fold(path));
    if (!place) return;
    let ul = tree;
    let li = null;
    for (const i of place) {
      if (li) {
        toggle(li, true);
        ul = li.querySelector(':scope > ul');
      }
      li = ul.children[i];
    }
    current = li;
    li.classList.add('current');
    li.scrollIntoView({block: 'nearest'});
  };

  // Index: keywords filtered by what is typed, made a page at a time.
  let keywords = [];
  const list = $('keywords');
  const filter = $('index-filter');
  let shown = [];
  const kPage = 300;
  const keywordRow = (k, filtered) => {
    const li = el('li');
    const label = filtered && k.parent ? k.parent + ', ' + k.keyword : k.keyword;
    const row = el('div', {className: 'item' + (k.depth && !filtered ? ' sub' : '')}, label);
    row.addEventListener('click', () => pick(k, li, row));
    li.append(row);
    return li;
  };
  const more = (filtered) => {
    const start = list.querySelectorAll(':scope > li:not(.more)').length;
    list.querySelector(':scope > .more')?.remove();
    list.append(...shown.slice(start, start + kPage).map((k) => keywordRow(k, filtered)));
    if (shown.length > start + kPage) {
      const rest = el('li', {className: 'more'}, (shown.length - start - kPage) + ' more…');
      list.append(rest);
      new IntersectionObserver((seen, watcher) => {
        if (seen.some((e) => e.isIntersecting)) {
          watcher.disconnect();
          more(filtered);
        }
      }, {root: $('index')}).observe(rest);
    }
  };
  const showKeywords = () => {
    const text = filter.value.trim().toLowerCase();
    if (!text) {
      shown = keywords;
    } else {
      const starts = keywords.filter((k) => k.folded.startsWith(text));
      shown = starts.length ? starts : keywords.filter((k) => k.folded.includes(text));
    }
    list.replaceChildren();
    more(Boolean(text));
  };
  const pick = (k, li, row) => {
    list.querySelector('.chosen')?.classList.remove('chosen');
    row.classList.add('chosen');
    li.querySelector('.topics')?.remove();
    if (k.locals.length === 1 && !k.see_also.length) return open(k.locals[0]);
    const topics = el('ul', {className: 'topics'});
    k.locals.forEach((local, i) => {
      const a = el('a', {href: urlOf(local), target: 'topic', className: 'item'},
          k.names[i] || local);
      topics.append(el('li', {}, a));
    });
    for (const other of k.see_also) {
      const see = el('div', {className: 'item see'}, 'See also ' + other);
      see.addEventListener('click', () => {
        filter.value = other;
        showKeywords();
      });
      topics.append(el('li', {}, see));
    }
    li.append(topics);
    if (k.locals.length) open(k.locals[0]);
  };
  filter.addEventListener('input', showKeywords);

  // Search: the server's index; the words are marked on the page a result opens.
  let highlight = null;
  const box = $('search-box');
  const state = $('search-state');
  const results = $('results');
  const wordsOf = (text) => text.toLowerCase().match(/[\p{L}\p{N}_]+/gu) || [];
  const marked = (text, words) => {
    const span = el('span');
    if (!words.length) {
      span.textContent = text;
      return span;
    }
    const pattern = new RegExp('(' + words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
        .join('|') + ')', 'giu');
    text.split(pattern).forEach((part, i) => span.append(i % 2 ? el('mark', {}, part) : part));
    return span;
  };
  let asked = 0;
  let retry = 0;
  const search = async () => {
    clearTimeout(retry);
    const query = box.value.trim();
    const ask = ++asked;
    if (!query) {
      results.replaceChildren();
      state.textContent = '';
      return;
    }
    const answer = await (await fetch('/__vesk/search?limit=50&q=' + encodeURIComponent(query)))
        .json();
    if (ask !== asked) return;
    if (!answer.ready) {
      state.textContent = 'Indexing the pages…';
      retry = setTimeout(search, 300);
      return;
    }
    if (!answer.current) retry = setTimeout(search, 300);  // the new pages are being indexed
    const words = wordsOf(query);
    state.textContent = answer.results.length ? answer.results.length + (answer.results.length === 50 ? '+' : '') + ' pages'
                                              : 'No page has all of these words.';
    results.replaceChildren(...answer.results.map((hit) => {
      const a = el('a', {href: urlOf(hit.local), target: 'topic'},
          el('div', {className: 'title'}, marked(hit.title, words)),
          el('div', {className: 'snippet'}, marked(hit.snippet, words)),
          el('div', {className: 'place'}, hit.local));
      a.addEventListener('click', () => { highlight = words; });
      return el('li', {}, a);
    }));
  };
  let typing = 0;
  box.addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(search, 120);
  });
  $('search-form').addEventListener('submit', (e) => {
    e.preventDefault();
    search();
  });
  const markPage = (doc, words) => {
    const pattern = new RegExp('(' + words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
        .join('|') + ')', 'iu');
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => /^(SCRIPT|STYLE|TEXTAREA|NOSCRIPT)$/.test(n.parentNode.nodeName)
          ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
    });
    const found = [];
    for (let n = walker.nextNode(); n && found.length < 2000; n = walker.nextNode()) {
      if (pattern.test(n.data)) found.push(n);
    }
    let first = null;
    for (const n of found) {
      const parts = n.data.split(new RegExp(pattern.source, 'giu'));
      const bits = parts.map((part, i) => {
        if (i % 2 === 0) return doc.createTextNode(part);
        const mark = doc.createElement('mark');
        mark.className = '__vesk_found';
        mark.style.cssText = 'background:#fff3a0;color:inherit';
        mark.textContent = part;
        first = first || mark;
        return mark;
      });
      n.replaceWith(...bits);
    }
    if (first) first.scrollIntoView({block: 'center'});
  };

  // The topic: its path in the address (so that a reload or a link comes back to it), its
  // title on the tab, its place in the contents.
  frame.addEventListener('load', () => {
    let where;
    try {
      where = frame.contentWindow.location;
      if (where.origin !== location.origin) return;
    } catch (e) {
      return;  // another site's page
    }
    const path = decodeURIComponent(where.pathname.slice(1));
    history.replaceState(null, '', '#/' + path + where.hash);
    const doc = frame.contentDocument;
    document.title = doc.title || path;
    follow(path);
    if (highlight && highlight.length && doc.body) markPage(doc, highlight);
    highlight = null;
  });
  if (location.hash.startsWith('#/')) {
    frame.src = '/' + location.hash.slice(2).split('#')[0].split('/')
        .map((p) => encodeURIComponent(decodeURIComponent(p))).join('/') +
        (location.hash.slice(2).includes('#') ? '#' + location.hash.slice(2).split('#')[1] : '');
  }

  // Split between the panes.
  const split = $('split');
  split.addEventListener('pointerdown', (e) => {
    split.setPointerCapture(e.pointerId);
    document.body.classList.add('dragging');
    const move = (m) => document.body.style.setProperty('--side', Math.max(160, m.clientX) + 'px');
    split.addEventListener('pointermove', move);
    split.addEventListener('pointerup', () => {
      split.removeEventListener('pointermove', move);
      document.body.classList.remove('dragging');
    }, {once: true});
  });

  // Revalidated (the server answers 304 while the pane's file is unchanged).
  const json = (url) => fetch(url, {cache: 'no-cache'}).then((r) => r.json());
  // The index is read when it is first shown: a large manual's runs to tens of MB.
  let index = null;
  const loadIndex = () => {
    index = index || json('/__vesk/index.json').then((k) => {
      let parent = '';
      keywords = k.map((entry) => {
        if (!entry.depth) parent = entry.keyword;
        return Object.assign(entry, {folded: entry.keyword.toLowerCase(),
                                     parent: entry.depth ? parent : ''});
      });
      document.querySelector('#index .empty').hidden = keywords.length > 0;
      showKeywords();
    });
    return index;
  };
  const load = async () => {
    contents = await json('/__vesk/contents.json');
    mapPlaces();
    fill(tree, contents);
    document.querySelector('#contents .empty').hidden = contents.length > 0;
    if (index || !contents.length) {
      index = null;
      await loadIndex();
      if (!contents.length && keywords.length) choose('index');
    }
    try {
      follow(decodeURIComponent(frame.contentWindow.location.pathname.slice(1)));
    } catch (e) { /* not loaded yet */ }
  };
  load();

  // With the author's loop the panes follow each build; the topic reloads itself.
  if (document.body.dataset.live === '1') {
    let server = null;
    const events = new EventSource('/__vesk/events');
    events.addEventListener('hello', (e) => {
      const hello = JSON.parse(e.data);
      if (server !== null && hello.server !== server) load();
      server = hello.server;
    });
    events.addEventListener('panes', load);
    events.addEventListener('built', () => {
      if (box.value.trim()) search();
    });
  }
})();
