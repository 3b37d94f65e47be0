// A document just large enough for the panel factories: elements with
// children, text, attributes, classes, events and form properties. It does
// no layout; tests look elements up by id or by text.

class ClassList {
  constructor() { this.set = new Set(); }
  add(...c) { c.forEach((x) => this.set.add(x)); }
  remove(...c) { c.forEach((x) => this.set.delete(x)); }
  contains(c) { return this.set.has(c); }
  toggle(c, force) { const on = force === undefined ? !this.set.has(c) : !!force; if (on) this.set.add(c); else this.set.delete(c); return on; }
}

export class FakeElement {
  constructor(tag, doc) {
    this.tagName = tag.toUpperCase();
    this.ownerDocument = doc;
    this.children = [];
    this.parentNode = null;
    this.attributes = {};
    this.listeners = {};
    this.classList = new ClassList();
    this.style = {};
    this.dataset = {};
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.open = false;
    this._text = '';
    this._value = '';
    this.id = '';
  }
  set className(v) { this.classList = new ClassList(); String(v).split(/\s+/).filter(Boolean).forEach((c) => this.classList.add(c)); }
  get className() { return [...this.classList.set].join(' '); }
  get firstChild() { return this.children[0] || null; }
  get options() { return this.children.filter((c) => c.tagName === 'OPTION'); }
  get value() {
    if (this.tagName === 'SELECT') {
      if (!this.options.some((o) => o.value === this._value)) return this.options[0] ? this.options[0].value : '';
    }
    return this._value;
  }
  set value(v) { this._value = String(v); }
  get textContent() { return this.children.length ? this.children.map((c) => c.textContent).join('') : this._text; }
  set textContent(v) { this.children = []; this._text = v === null || v === undefined ? '' : String(v); }
  appendChild(c) { if (c.parentNode) c.parentNode.children = c.parentNode.children.filter((x) => x !== c); c.parentNode = this; this.children.push(c); return c; }
  replaceChildren(...cs) { this.children = []; this._text = ''; cs.forEach((c) => this.appendChild(c)); }
  setAttribute(k, v) { this.attributes[k] = String(v); }
  getAttribute(k) { return Object.prototype.hasOwnProperty.call(this.attributes, k) ? this.attributes[k] : null; }
  addEventListener(type, f) { (this.listeners[type] ||= []).push(f); }
  dispatch(type) { for (const f of this.listeners[type] || []) f({ type, target: this }); }
  click() { if (!this.disabled) this.dispatch('click'); }
  focus() {}
  select() { this.ownerDocument.selected = this; }
  getContext() { return null; }
  *walk() { yield this; for (const c of this.children) yield* c.walk(); }
}

export class FakeDocument {
  constructor() { this.body = new FakeElement('body', this); this.selected = null; }
  createElement(tag) {
    const e = new FakeElement(tag, this);
    if (tag === 'option') Object.defineProperty(e, 'value', { get() { return this._value === '' && !this._valueSet ? this.textContent : this._value; }, set(v) { this._value = String(v); this._valueSet = true; } });
    return e;
  }
  getElementById(id) { for (const e of this.body.walk()) if (e.id === id) return e; return null; }
  byText(tag, text) { for (const e of this.body.walk()) if (e.tagName === tag.toUpperCase() && e.textContent === text) return e; return null; }
  all(tag) { return [...this.body.walk()].filter((e) => e.tagName === tag.toUpperCase()); }
}

// Lets pending promise callbacks run.
export function settle() { return new Promise((r) => setTimeout(r, 0)); }
