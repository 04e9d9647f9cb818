// Screenshots show what the tester sees: small pages, one per kind of fault
// seen on real sites, captured through the real widget and server as "Whole
// view" or as a dragged frame; the stored image's pixels are read back at
// known places.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";

let browser;
let widget;
let site;

const RED = "#e01010";
const SVG_ICON = `data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'%3E%3Crect width='10' height='10' fill='%23e01010'/%3E%3C/svg%3E`;
const TALL = `<div style="height:4000px"></div>`;
// A monospaced face the page loads as a web font under a name of its own.
const MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// name: [page head, page body, scroll y, checks as [x, y, expected colour]]
const CASES = {
  // A CSS background from a data: SVG is an image, not text over the page.
  "svg-icon": [
    `<style>.icon{position:absolute;left:100px;top:100px;width:40px;height:40px;background:url("${SVG_ICON}") no-repeat center/contain}
      .grad{position:absolute;left:200px;top:100px;width:80px;height:40px;background:linear-gradient(90deg,#0000ff,#0000ff 50%,#00ff00 50%)}</style>`,
    `<div class="icon"></div><div class="grad"></div>`,
    0,
    [
      [120, 120, "red"],
      [160, 120, "white"],
      [210, 120, "blue"],
      [270, 120, "green"],
    ],
  ],
  // Form controls of a dark page in the browser's own dark look: not drawn
  // flat with a light 3-D border.
  "dark-controls": [
    `<style>:root{color-scheme:dark}body{margin:0;background:#202020}
      button,input{position:absolute;left:100px;width:160px;height:40px;font-size:16px}</style>`,
    `<button style="top:100px">Send it</button><input style="top:200px" value="typed">`,
    0,
    [
      [180, 101, "grey"],
      [180, 120, "grey"],
      [180, 201, "field"],
    ],
  ],
  // Scrolled down: a fixed sidebar and banner stay on screen, a sticky bar
  // sticks, content is drawn at its on-screen place, and a masked element
  // is blacked out where it is seen.
  "fixed-sticky": [
    `<style>body{margin:0}
      .side{position:fixed;left:0;top:0;bottom:0;width:100px;background:#00a000}
      .bar{position:sticky;top:0;height:50px;background:#0000ff;margin-left:100px}
      .banner{position:fixed;left:100px;right:0;bottom:0;height:40px;background:#ff8000}
      .main{margin-left:100px;position:relative}
      .box{position:absolute;left:200px;top:1150px;width:100px;height:100px;background:${RED}}
      .secret{position:absolute;left:400px;top:1150px;width:100px;height:100px;background:#ffff00}</style>`,
    `<div class="side"></div><div class="bar"></div><main class="main">${TALL}<div class="box"></div><div class="secret" data-feedback-mask></div></main><div><div class="banner"></div></div>`,
    1000,
    [
      [50, 300, "green"],
      [500, 25, "blue"],
      [500, 700, "orange"],
      [350, 250, "red"],
      [550, 250, "black"],
      [700, 300, "white"],
    ],
  ],
  // A documentation layout: a fixed sidebar that scrolls on its own, filled
  // by a custom element that rebuilds its content when connected, with a
  // noscript fallback; an empty sticky placeholder before a sticky menu bar;
  // an icon given as a pseudo-element's content image.
  "docs-shell": [
    `<style>body{margin:0}
      .side{position:fixed;left:0;top:0;bottom:0;width:200px;background:#00a000}
      side-box{display:block;height:100%;overflow-y:auto;scrollbar-width:none}
      side-box div{height:100px;background:#ffff00;border-bottom:100px solid #00a000}
      side-box div.first{background:#8000c0}
      .page{margin-left:200px}
      .hold{position:sticky;top:0;height:50px;margin:0 -20px}
      .bar{position:sticky;top:0;height:51px;background:#0000ff;margin:0 -20px}
      .bar::before{content:url("${SVG_ICON}");display:block;width:10px;height:10px;transform:scale(3);transform-origin:0 0;margin:10px}
      .box{height:100px;background:${RED};margin-top:1100px}</style>
      <script>customElements.define("side-box", class extends HTMLElement {
        connectedCallback() { this.innerHTML = '<div class="first"></div>' + '<div></div>'.repeat(20); }
      });</script>`,
    `<nav class="side"><side-box></side-box><noscript><iframe src="toc.html"></iframe></noscript></nav>
      <div class="page"><div class="hold"></div><div class="bar"></div><main>${TALL.replace("4000px", "0")}<div class="box"></div>${TALL}</main></div>
      <script>addEventListener("load", () => { document.querySelector("side-box").scrollTop = 150; })</script>`,
    1000,
    [
      // The sidebar shows its own scroll position (150 px down: a green
      // border to 50, a yellow item to 150, green again), never the purple
      // first item nor the noscript's markup.
      [100, 25, "green"],
      [10, 10, "green"],
      [100, 100, "yellow"],
      [100, 200, "green"],
      [500, 30, "blue"],
      [205, 25, "red"],
      [500, 250, "red"],
      [500, 120, "white"],
    ],
  ],
  // A theme's sticky column inside a drawer raised by a z-index of its own,
  // and a box fixed inside a content wrapper raised higher still (over the
  // drawer): each is drawn in the layer of its raised ancestor, not under
  // the drawer's background.
  "raised-sticky": [
    `<style>body{margin:0}.page{display:flex}
      .drawer{position:relative;z-index:2;width:200px;flex:none;background:#00a000}
      .col{position:sticky;top:0;width:180px;height:100vh;display:flex;flex-direction:column}
      .title{height:60px;flex:none;background:#0000ff}
      .scroll{flex:1;overflow-y:auto}.scroll div{height:2000px;background:#ff8000}
      .content{position:relative;z-index:3;flex:1}
      .button{position:fixed;left:50px;bottom:50px;width:100px;height:50px;background:#8000c0}</style>`,
    `<div class="page"><aside class="drawer"><div class="col"><div class="title"></div><div class="scroll"><div></div></div></div></aside>
      <div class="content">${TALL}<div class="button"></div></div></div>`,
    1000,
    [
      [100, 30, "blue"],
      [100, 300, "orange"],
      [100, 645, "purple"],
      [190, 700, "green"],
      [600, 300, "white"],
    ],
  ],
  // A card passing its light content on into a framing component's slot,
  // and a slot nobody fills, which shows its own default content.
  "forwarded-slots": [
    `<style>body{margin:0}.card{position:absolute;left:100px;top:1100px;width:300px;background:#fff}</style>
      <script>customElements.define("x-frame", class extends HTMLElement {
        constructor() { super(); this.attachShadow({ mode: "open" }).innerHTML = "<style>:host{display:block;padding:10px;background:#00a000}</style><slot></slot>"; }
      });
      customElements.define("x-card", class extends HTMLElement {
        constructor() { super(); this.attachShadow({ mode: "open" }).innerHTML = "<style>:host{display:block}</style><x-frame><slot></slot></x-frame><slot name=foot><div style='height:40px;background:#0000ff'></div></slot>"; }
      });</script>`,
    `${TALL}<x-card class="card"><span style="display:block;height:40px;background:#ff8000"></span></x-card>`,
    1000,
    [
      [250, 105, "green"],
      [250, 130, "orange"],
      [250, 180, "blue"],
      [250, 250, "white"],
    ],
  ],
  // An application shell: the root box is 0 px tall, everything is fixed.
  "fixed-shell": [
    `<style>html,body{height:0;margin:0}.app{position:fixed;inset:0;background:#8000c0}.app p{position:absolute;left:40px;top:40px;width:60px;height:60px;margin:0;background:#ffff00}</style>`,
    `<div class="app"><p></p></div>`,
    0,
    [
      [500, 400, "purple"],
      [70, 70, "yellow"],
    ],
  ],
  // Inline styles are trimmed before the clone is drawn, where inheritance or
  // initial values give the same result. Each box here is drawn wrongly if
  // one is trimmed that is not: zero-width lines with a style, a hidden
  // parent's visible child, a colour from a custom property, an origin under
  // a transform, a right-to-left box; images out of sight become empty boxes.
  "trimmed-styles": [
    `<style>body{margin:0}
      img{display:block;width:100px;height:80px}
      .vis{position:absolute;left:0;top:2000px;width:1000px;height:600px}
      .vis>*{position:absolute}
      .zero{left:600px;top:20px;width:100px;height:100px;background:#ffff00;border:0 solid ${RED};outline:0 solid ${RED}}
      .hide{left:750px;top:20px;visibility:hidden}
      .hide div{position:absolute;left:0;width:50px;height:50px}
      .show{top:0;visibility:visible;background:#0000ff}
      .still{top:60px;background:${RED}}
      .var{--c:#8000c0;left:600px;top:150px;width:100px;height:50px;background:var(--c)}
      .rot{left:800px;top:150px;width:100px;height:20px;background:#00a000;transform:rotate(90deg);transform-origin:0 0}
      .rtl{left:600px;top:450px;width:300px;direction:rtl}
      .rtl div{width:100px;height:50px;background:#0000ff}</style>`,
    `<img src="${SVG_ICON}">${TALL}
      <div class="vis"><div class="zero"></div><div class="hide"><div class="show"></div><div class="still"></div></div>
      <div class="var"></div><div class="rot"></div><div class="rtl"><div></div></div></div>`,
    2000,
    [
      [601, 70, "yellow"],
      [598, 110, "white"],
      [775, 45, "blue"],
      [775, 105, "white"],
      [650, 175, "purple"],
      [790, 200, "green"],
      [850, 160, "white"],
      [850, 475, "blue"],
      [650, 475, "white"],
    ],
  ],
  // Margins that collapse through their parents: above the view (where the
  // sections are left out of the clone) and in sight (where a copied height
  // would keep the heading's margin inside its section). The flow content
  // must stay level with the absolutely placed box next to it, and the
  // summary out of sight must not give way to a default one.
  "collapsed-margins": [
    `<style>body{margin:0}summary{display:block;height:20px}h2{margin:40px 0;height:60px;background:#0000ff}
      .g{height:100px;width:300px;background:#00a000}
      .r{position:absolute;left:400px;top:3160px;width:100px;height:100px;background:${RED}}</style>`,
    `<details open><summary></summary>${`<section><h2></h2></section>`.repeat(31)}` +
      `<div class="g"></div><div class="r"></div>${TALL}</details>`,
    3000,
    [
      [100, 90, "blue"],
      [100, 140, "white"],
      [100, 210, "green"],
      [450, 140, "white"],
      [450, 210, "red"],
      [100, 270, "white"],
    ],
  ],
  // Text in a web font, beyond ASCII and beyond Latin-1, with characters XML
  // cannot hold (a lone surrogate, U+FFFF) in sight. Ten i's in the
  // monospaced face reach x=341; in a fallback face they end far sooner.
  "web-font": [
    `<style>@font-face{font-family:Probe;src:url("data:font/ttf;base64,${existsSync(MONO) ? readFileSync(MONO).toString("base64") : ""}")}
      body{margin:0;font:20px Probe}.i,.b{position:absolute;top:100px;font-size:40px;line-height:1;color:${RED}}
      .i{left:100px;background:${RED}}.b{left:500px;font-size:80px}</style>`,
    `<span class="i">iiiiiiiiii</span><div class="b">\u2588\u{1d400}</div>
      <p style="position:absolute;top:300px">Gr\u00f6\u00dfe \u2192 \u65e5\u672c <span id="odd"></span></p>
      <script>document.getElementById("odd").textContent = "\\ud800 \\uffff end";</script>`,
    0,
    [
      [320, 120, "red"],
      [360, 120, "white"],
      [520, 140, "red"],
    ],
  ],
  // Scroll boxes whose bars the page does not show get no bars in the picture.
  "no-scrollbars": [
    `<style>html{overflow-y:scroll;scrollbar-width:none}.box{position:absolute;left:50px;top:50px;width:300px;height:200px;overflow:scroll;scrollbar-width:none;background:#ffff00}</style>`,
    `<div class="box"><div style="height:600px"></div></div>${TALL}`,
    0,
    [
      [345, 150, "yellow"],
      [340, 245, "yellow"],
      [995, 300, "white"],
    ],
  ],
};

// Layouts of real sites that the clone once got wrong, each as
// name: [page head, page body, scroll y, checks, options]; options: quirks
// (the page has no doctype), mobile (a phone that zooms out a page without a
// viewport tag), size (of the image).
const LAYOUTS = {
  // Quirks mode: the root's client box is the whole document, not the view.
  "quirks-mode": [
    `<style>body{margin:0}.b{position:absolute;left:200px;top:1150px;width:100px;height:100px;background:${RED}}</style>`,
    `<div class="b"></div>${TALL}`,
    1000,
    [
      [250, 200, "red"],
      [600, 200, "white"],
    ],
    { quirks: true },
  ],
  // A documentation theme: all content in a full-height absolute wrapper the
  // page scrolls past; the body itself is out of sight.
  "absolute-wrapper": [
    `<style>html,body{height:100%;margin:0}.wrap{position:absolute;top:0;left:0;width:100%;height:100%}
      .b{height:100px;width:200px;margin-left:300px;background:${RED}}</style>`,
    `<div class="wrap"><div style="height:1150px"></div><div class="b"></div>${TALL}</div>`,
    1000,
    [
      [400, 200, "red"],
      [100, 200, "white"],
    ],
  ],
  // A fixed sidebar inside a column at the top of the page, long out of sight.
  "fixed-in-column": [
    `<style>body{margin:0}.col{float:left;width:250px;height:120px;background:#0000ff}
      nav{position:fixed;left:0;top:120px;bottom:0;width:250px;background:#00a000}main{margin-left:250px}</style>`,
    `<div class="col"><nav></nav></div><main>${TALL}</main>`,
    1000,
    [
      [100, 400, "green"],
      [600, 400, "white"],
    ],
  ],
  // A frame of the same origin: its page background fills it below its short
  // content, and its fixed footer stands at its bottom.
  "frame": [
    `<style>body{margin:0}iframe{position:absolute;left:100px;top:1100px;width:400px;height:300px;border:0}</style>`,
    `<iframe srcdoc="<style>html{background:#0000ff}body{margin:0}p{margin:0;height:20px;background:#ffff00}.f{position:fixed;left:0;right:0;bottom:0;height:40px;background:#ff8000}</style><p></p><div class=f></div>"></iframe>${TALL}`,
    1000,
    [
      [300, 110, "yellow"],
      [300, 250, "blue"],
      [300, 380, "orange"],
      [600, 250, "white"],
    ],
  ],
  // A frame's page whose fixed footer lives in a shadow root, as an
  // embedded widget's button does: it stands at the frame's bottom too.
  "frame-shadow-fixed": [
    `<style>body{margin:0}iframe{position:absolute;left:100px;top:1100px;width:400px;height:300px;border:0}</style>`,
    `<iframe srcdoc="<style>html{background:#0000ff}body{margin:0}</style><div id=h></div><script>document.getElementById('h').attachShadow({mode:'open'}).innerHTML='<div style=&quot;position:fixed;left:0;right:0;bottom:0;height:40px;background:#ff8000&quot;></div>'</script>"></iframe>${TALL}`,
    1000,
    [
      [300, 150, "blue"],
      [300, 380, "orange"],
      [300, 90, "white"],
    ],
  ],
  // Web components: an inline host whose closed root holds a 100 px block
  // (unreadable: it stays an empty box of its size, and nothing around it
  // moves), and a box fixed to the screen from inside an open root.
  "components": [
    `<style>body{margin:0}.blue{width:300px;height:50px;background:#0000ff}.red{width:200px;height:100px;margin-top:20px;background:${RED}}
      .leaf{width:100px;height:20px;margin-top:20px;background:#00a000}</style>`,
    `<div style="height:1100px"></div><div class="blue"></div><x-sealed></x-sealed><div class="red"></div>${'<div class="leaf"></div>'.repeat(5)}${TALL}<x-help></x-help>
      <script>customElements.define("x-sealed", class extends HTMLElement { constructor() { super();
          this.attachShadow({ mode: "closed" }).innerHTML = '<div style="height:100px;background:#ffff00"></div>'; } });
        customElements.define("x-help", class extends HTMLElement { constructor() { super();
          this.attachShadow({ mode: "open" }).innerHTML = '<div style="position:fixed;left:20px;bottom:20px;width:80px;height:40px;background:#ff8000"></div>'; } });</script>`,
    1000,
    [
      [150, 125, "blue"],
      [150, 200, "white"],
      [100, 320, "red"],
      [60, 680, "orange"],
      [60, 600, "white"],
    ],
  ],
  // A link's underline is the page's, not the link rules' of the picture.
  "link-underline": [
    `<style>body{margin:0}a{position:absolute;left:100px;top:100px;font:40px/1 monospace;color:#fff;
      text-decoration-color:#0000ff;text-decoration-thickness:12px;text-underline-offset:4px}</style>`,
    `<a href="#x">MMMMMMMM</a>`,
    0,
    [
      [150, 141, "blue"],
      [150, 110, "white"],
    ],
  ],
  // Quirks mode with tables above the view: where the clone is measured (in
  // the page, in quirks mode) an empty table has no height; the picture is
  // drawn in standards mode, where it has.
  "quirks-tables": [
    `<style>body{margin:0}table{width:600px;height:100px;margin:0}.b{width:100px;height:100px;margin-left:200px;background:${RED}}</style>`,
    `${"<table><tr><td>Option</td><td>Meaning</td></tr></table>".repeat(11)}<div class="b"></div>${TALL}`,
    1000,
    [
      [250, 150, "red"],
      [250, 90, "white"],
      [600, 150, "white"],
    ],
    { quirks: true },
  ],
  // Controls set by script or by the tester: their state is in properties,
  // not in the markup the picture is drawn from. A select chosen by script
  // (its other option carries the selected attribute), a box ticked and one
  // cleared, a text area typed into; a full block character is red ink.
  "form-state": [
    `<style>body{margin:0}select,textarea,input{position:absolute;margin:0;font:40px/1 monospace;color:${RED};accent-color:#0000ff}
      select{left:100px;top:100px;width:300px;height:60px}textarea{left:100px;top:300px;width:300px;height:60px;resize:none}
      input{top:200px;width:50px;height:50px}</style>`,
    `<select id="s"><option value="a">\u2588\u2588\u2588\u2588</option><option value="b" selected>....</option></select>
      <input type="checkbox" id="on" style="left:100px"><input type="checkbox" id="off" checked style="left:300px">
      <textarea id="t">....</textarea>
      <script>const $ = (id) => document.getElementById(id);
        $("s").value = "a"; $("on").checked = true; $("off").checked = false; $("t").value = "\u2588\u2588\u2588\u2588";</script>`,
    0,
    [
      [130, 130, "red"],
      [110, 210, "blue"],
      [310, 210, "white"],
      [130, 330, "red"],
    ],
  ],
  // A line far above the view, in a column that reaches into it, holding
  // large text and a button: the button sits on the line by its text's
  // baseline, an empty box of its size would sit on its bottom edge and make
  // the line taller, moving the column's content in sight. (The boxes in the
  // other column come first and set where the picture is taken.)
  "baseline-above": [
    `<style>body{margin:0}.side{position:absolute;left:600px;top:1100px}.side div{width:50px;height:40px;margin-bottom:20px;background:#0000ff}
      .col{width:500px;font:100px/1 sans-serif}.btn{display:inline-block;padding:0 20px 60px;font:40px/1 sans-serif;background:#eee}
      .b{width:100px;height:100px;background:${RED}}</style>`,
    `<div class="side">${"<div></div>".repeat(5)}</div>
      <div class="col">Hi <span class="btn">Save</span><div id="gap"></div><div class="b"></div></div>${TALL}
      <script>const gap = document.getElementById("gap"); gap.style.height = 1100 - gap.offsetTop + "px";</script>`,
    1000,
    [
      [50, 103, "red"],
      [50, 196, "red"],
      [50, 97, "white"],
      [625, 120, "blue"],
    ],
  ],
  // A sticky bar a fraction of a pixel wider than a whole one, filled by
  // five links of a fifth of its width each: the last one stays in the bar.
  "sticky-fraction": [
    `<style>body{margin:0}.bar{position:sticky;top:0;width:600.3px;height:40px;background:#0000ff}
      .bar a{float:left;width:20%;height:40px}.bar a:last-child{background:${RED}}</style>`,
    `<nav class="bar">${'<a href="#"></a>'.repeat(5)}</nav>${TALL}`,
    1000,
    [
      [550, 20, "red"],
      [450, 20, "blue"],
      [550, 60, "white"],
    ],
  ],
  // A phone shows all of a page 1560 px wide, zoomed out to a quarter; the
  // picture has the screen's pixels.
  "zoomed-out-phone": [
    `<style>body{margin:0;width:1560px}.b{position:absolute;left:1400px;top:1200px;width:160px;height:400px;background:${RED}}</style>`,
    `<div class="b"></div><div style="height:8000px"></div>`,
    1000,
    [
      [370, 100, "red"],
      [100, 100, "white"],
    ],
    { mobile: true, size: [390, 844] },
  ],
};
Object.assign(CASES, LAYOUTS);

// A frame dragged over part of a page: name: [page, scroll y, frame as
// [x1, y1, x2, y2] on screen, checks as [x, y, expected colour] in the image].
const FRAMES = {
  "top of the page": ["blocks", 0, [50, 50, 350, 250], [
    [100, 100, "blue"],
    [10, 10, "white"],
    [270, 70, "white"],
    [240, 170, "white"],
  ]],
  "page scrolled down": ["blocks", 1000, [250, 250, 550, 450], [
    [100, 100, "red"],
    [20, 20, "white"],
    [280, 180, "white"],
  ]],
  // Pinned parts are placed relative to the frame, not to the viewport.
  "fixed and sticky parts, scrolled": ["fixed-sticky", 1000, [20, 10, 420, 310], [
    [30, 200, "green"],
    [280, 15, "blue"],
    [330, 240, "red"],
    [200, 100, "white"],
  ]],
  // The closed root's empty box holds its place inside a dragged area too.
  "web components": ["components", 1000, [50, 80, 450, 400], [
    [100, 45, "blue"],
    [100, 120, "white"],
    [50, 240, "red"],
    [20, 300, "white"],
  ]],
  // Slotted content passed on between components, in a dragged area too.
  "components passing slots on": ["forwarded-slots", 1000, [50, 80, 450, 300], [
    [200, 25, "green"],
    [200, 50, "orange"],
    [200, 100, "blue"],
    [200, 200, "white"],
  ]],
};
CASES.blocks = [
  `<style>body{margin:0}.a,.b{position:absolute;width:200px;height:100px}
    .a{left:100px;top:100px;background:#0000ff}.b{left:300px;top:1300px;background:${RED}}</style>`,
  `<div class="a"></div><div class="b"></div>${TALL}`,
];

const COLORS = {
  red: [224, 16, 16],
  white: [255, 255, 255],
  blue: [0, 0, 255],
  green: [0, 160, 0],
  orange: [255, 128, 0],
  black: [0, 0, 0],
  grey: [107, 107, 107],
  field: [59, 59, 59],
  purple: [128, 0, 192],
  yellow: [255, 255, 0],
};
// The 00ff00 half of the gradient.
COLORS.green2 = [0, 255, 0];

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  const pages = {};
  site = await startSite(pages);
  // A project takes 20 reports from one sender in ten minutes: the pages
  // share out as many projects as they need.
  const keys = [];
  const needed = Math.ceil((Object.keys(CASES).length + Object.keys(FRAMES).length) / 20);
  while (keys.length < needed)
    keys.push((await widget.createProject({ origins: [site.origin], features: { annotate: false, tester_feedback: false } })).key);
  for (const [i, [name, [head, body, , , opts]]] of Object.entries(CASES).entries()) {
    const key = keys[i % keys.length];
    pages[`/${name}`] = opts?.quirks
      ? `<html><head><title>Shop</title>${head}</head><body>${body + scriptTag(widget.origin, key)}</body></html>`
      : page({ head, body: body + scriptTag(widget.origin, key) });
  }
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

const shadow = (sel) => `#talvenor-root >> ${sel}`;

// Takes "Whole view" (or drags the frame [x1, y1, x2, y2]) on the page
// scrolled to y, sends the report and returns the stored image's size and
// its pixels at the checked places (decoding the whole image is done in the
// page: only the checked pixels travel back, not millions of numbers).
async function shoot(name, y, frame, opts = {}, checks = []) {
  const context = await browser.newContext(
    opts.mobile ? { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true } : { viewport: { width: 1000, height: 720 } },
  );
  const p = await context.newPage();
  const warnings = [];
  p.on("console", (m) => warnings.push(m.text()));
  await p.goto(site.origin + "/" + name);
  await p.waitForSelector(shadow("button.launch"));
  await p.evaluate((y) => window.scrollTo(0, y), y);
  await p.click(shadow("button.launch"));
  if (frame) {
    const [x1, y1, x2, y2] = frame;
    await p.waitForSelector(shadow(".overlay"));
    await p.mouse.move(x1, y1);
    await p.mouse.down();
    await p.mouse.move(x2, y2, { steps: 8 });
    await p.mouse.up();
  } else await p.click(shadow("button:text('Whole view')"));
  await p.waitForSelector(shadow("textarea"));
  await p.fill(shadow("input[autocomplete=name]"), "Ada");
  await p.fill(shadow("textarea"), "What I see");
  const before = widget.reportCount();
  await p.click(shadow("button:text('Send')"));
  await p.waitForSelector(shadow("text=Thank you!"));
  assert.equal(widget.reportCount(), before + 1);
  // Nothing the capture put into the page stays: its frame, its measuring
  // box, the cover that held the pointer meanwhile.
  const left = await p.evaluate(() => ({
    frames: document.querySelectorAll('[id^="__SANDBOX__"]').length,
    covers: document.getElementById("talvenor-root").shadowRoot.querySelectorAll('div[style*="inset"]').length,
  }));
  assert.deepEqual(left, { frames: 0, covers: 0 }, name);
  const row = widget.lastReport();
  assert.ok(row.screenshot, `${name}: a screenshot was stored (${warnings.join(" | ")})`);
  const bytes = widget.reportFile(row.id, row.screenshot);
  const b64 = Buffer.from(bytes).toString("base64");
  const points = checks.map(([x, yy]) => [x, yy]);
  const image = await p.evaluate(
    async ([b64, points]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes]));
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const ctx = c.getContext("2d");
      ctx.drawImage(bmp, 0, 0);
      const data = ctx.getImageData(0, 0, bmp.width, bmp.height).data;
      // The RGB at the place's offset in the RGBA rows, as read from the whole image.
      const pixels = points.map(([x, yy]) => {
        const i = (yy * bmp.width + x) * 4;
        return Array.from(data.slice(i, i + 3));
      });
      return { width: bmp.width, height: bmp.height, pixels };
    },
    [b64, points],
  );
  await context.close();
  image.viewport = [row.viewport_width, row.viewport_height];
  return image;
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 24);

function check(label, img, checks) {
  for (const [n, [x, yy, color]] of checks.entries()) {
    const got = img.pixels[n];
    const want = label === "svg-icon" && x === 270 ? COLORS.green2 : COLORS[color];
    assert.ok(near(got, want), `${label} at ${x},${yy}: ${got} is not ${color}`);
  }
}

for (const [name, [, , y, checks, opts = {}]] of Object.entries(CASES)) {
  if (!checks) continue;
  test(`whole view of ${name}`, async () => {
    const img = await shoot(name, y, null, opts, checks);
    const size = opts.size || [1000, 720];
    assert.deepEqual([img.width, img.height], size);
    // The report's viewport is the part of the page in sight, in CSS px.
    assert.deepEqual(img.viewport, opts.mobile ? [1560, 3376] : size);
    check(name, img, checks);
  });
}

for (const [label, [name, y, frame, checks]] of Object.entries(FRAMES)) {
  test(`dragged frame: ${label}`, async () => {
    const img = await shoot(name, y, frame, {}, checks);
    assert.deepEqual([img.width, img.height], [frame[2] - frame[0], frame[3] - frame[1]]);
    check(label, img, checks);
  });
}
