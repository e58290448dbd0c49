// The page images as the renderer writes them and as the page build ships them.
//   node --test tools/pages-art/     (the built pages are looked for in build/web/dist,
//                                     or in FERROW_WEB_DIST)
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { inflateSync } from "node:zlib";

const here = import.meta.dirname;
const builtPages = process.env.FERROW_WEB_DIST ?? resolve(here, "../../build/web/dist");

// Decodes an 8-bit RGBA PNG (the only kind these pictures may be) into its rows of pixels.
function decodePng(bytes) {
  assert.equal(bytes.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n", "not a PNG");
  let header;
  const data = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString("latin1");
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colourType: body[9], interlace: body[12] };
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  assert.ok(header, "no IHDR chunk");
  const rgba = header.depth === 8 && header.colourType === 6 && header.interlace === 0;
  if (!rgba) return { ...header, rgba, at: () => assert.fail("not an 8-bit RGBA picture") };
  const raw = inflateSync(Buffer.concat(data));
  const stride = header.width * 4;
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      pixels[y * stride + x] = (line[x] + predict(filter, left, up, upLeft)) & 0xff;
    }
  }
  const at = (x, y) => [...pixels.subarray(y * stride + x * 4, y * stride + x * 4 + 4)];
  return { ...header, rgba, at };
}

function predict(filter, left, up, upLeft) {
  switch (filter) {
    case 0: return 0;
    case 1: return left;
    case 2: return up;
    case 3: return (left + up) >> 1;
    case 4: {
      const p = left + up - upLeft;
      const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
      return a <= b && a <= c ? left : b <= c ? up : upLeft;
    }
    default: throw new Error(`unknown PNG filter ${filter}`);
  }
}

function render() {
  const folder = mkdtempSync(join(tmpdir(), "pages-art-"));
  execFileSync(join(here, "render"), [folder]);
  const files = { icon: readFileSync(join(folder, "icon.png")), omnibox: readFileSync(join(folder, "omnibox.png")) };
  rmSync(folder, { recursive: true });
  return files;
}

const rendered = render();
const icon = decodePng(rendered.icon);
const omnibox = decodePng(rendered.omnibox);

const isWhite = ([r, g, b, a]) => r > 235 && g > 235 && b > 235 && a > 235;
const near = (actual, expected, slack = 2) => actual.every((value, i) => Math.abs(value - expected[i]) <= slack);

test("both pictures are 8-bit RGBA at the sizes the pages lay out", () => {
  for (const [name, picture, width, height] of [
    ["icon", icon, 512, 512],
    ["omnibox", omnibox, 1540, 442],
  ]) {
    assert.deepEqual([picture.width, picture.height], [width, height], name);
    assert.ok(picture.rgba, `${name}: depth ${picture.depth}, colour type ${picture.colourType}, interlace ${picture.interlace}`);
  }
});

test("the icon is a rounded brand square: clear corners, violet edges", () => {
  for (const [x, y] of [[0, 0], [511, 0], [0, 511], [511, 511], [8, 8], [503, 503]]) {
    assert.equal(icon.at(x, y)[3], 0, `corner pixel ${x},${y} is not transparent`);
  }
  for (const [x, y] of [[256, 4], [4, 256], [507, 256], [256, 507], [60, 60]]) {
    assert.ok(near(icon.at(x, y), [0x5b, 0x4b, 0xe8, 255]), `${x},${y} is ${icon.at(x, y)}, not the brand violet`);
  }
});

test("the icon's white initial sits in the middle", () => {
  let [left, right, top, bottom] = [512, -1, 512, -1];
  for (let y = 0; y < 512; y++) {
    for (let x = 0; x < 512; x++) {
      if (!isWhite(icon.at(x, y))) continue;
      [left, right, top, bottom] = [Math.min(left, x), Math.max(right, x), Math.min(top, y), Math.max(bottom, y)];
    }
  }
  assert.ok(right > left && bottom > top, "no white in the icon");
  // A letter, not a speck nor a white square: about half the icon's height.
  assert.ok(bottom - top > 200 && bottom - top < 360, `the initial is ${bottom - top} px high`);
  assert.ok(Math.abs((left + right) / 2 - 255.5) <= 6, `the initial spans x ${left}..${right}`);
  assert.ok(Math.abs((top + bottom) / 2 - 255.5) <= 6, `the initial spans y ${top}..${bottom}`);
  // Its upright stroke passes through the middle row left of the centre.
  assert.ok(isWhite(icon.at(176, 256)), `the stroke left of centre is ${icon.at(176, 256)}`);
});

test("the address-bar picture is a white panel with rounded corners", () => {
  for (const [x, y] of [[0, 0], [1539, 0], [0, 441], [1539, 441]]) {
    assert.equal(omnibox.at(x, y)[3], 0, `corner pixel ${x},${y} is not transparent`);
  }
  for (const [x, y] of [[1400, 40], [1400, 420], [770, 230]]) {
    assert.ok(isWhite(omnibox.at(x, y)), `${x},${y} is ${omnibox.at(x, y)}, not the white panel`);
  }
});

test("rendering again gives the same bytes", () => {
  const again = render();
  assert.ok(again.icon.equals(rendered.icon), "icon.png differs between two renders");
  assert.ok(again.omnibox.equals(rendered.omnibox), "omnibox.png differs between two renders");
});

test("the built pages ship the pictures as rendered", () => {
  assert.ok(existsSync(builtPages), `no page build in ${builtPages}: build first (scripts/build)`);
  for (const name of ["icon", "omnibox"]) {
    const shipped = readFileSync(join(builtPages, `${name}.png`));
    assert.ok(shipped.equals(rendered[name]), `${name}.png in ${builtPages} is not the rendered picture`);
  }
});
