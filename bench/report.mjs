#!/usr/bin/env node
// Reads what scripts/bench measured and prints one table: every measure with its baseline from the
// same run, both medians, and the ratio of each round's pair (min / median / max). Writes the same
// as an HTML page with one plot a row (inline SVG, nothing downloaded) and the rows as JSON.
//   node bench/report.mjs <raw folder> <out folder> [--mode quick|full] [--build DIR]
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { ROWS } from "./rows.mjs";

const [rawDir, outDir] = process.argv.slice(2);
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const mode = option("--mode", "full");
const build = option("--build", "build");

// ---- reading the samples -------------------------------------------------------------------

const NS_PER = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

/** Google Benchmark runs: {program: [{name → {ns, error}} per round]}. */
function readMicro(dir) {
  const runs = {};
  for (const file of readdirSync(dir)) {
    const match = /^(\w+)\.(\d+)\.json$/.exec(file);
    if (!match) continue;
    let doc;
    try {
      doc = JSON.parse(readFileSync(path.join(dir, file), "utf8"));
    } catch {
      continue; // a run that died half-way wrote no usable file
    }
    const byName = {};
    for (const b of doc.benchmarks ?? []) {
      if (b.run_type && b.run_type !== "iteration") continue;
      const name = b.name.replace(/\/real_time$/, "");
      byName[name] = b.error_occurred
        ? { error: b.error_message || "failed" }
        : { value: b.real_time * NS_PER[b.time_unit ?? "ns"], counters: b };
    }
    (runs[match[1]] ??= [])[Number(match[2]) - 1] = byName;
  }
  return runs;
}

/** Desktop samples: {subject: [sample per round]}. */
function readDesktop(file) {
  const bySubject = {};
  if (!existsSync(file)) return bySubject;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (!line.trim()) continue;
    const sample = JSON.parse(line);
    (bySubject[sample.subject] ??= [])[sample.round - 1] = sample;
  }
  return bySubject;
}

function readSizes(dir) {
  const sizes = {};
  const binary = path.join(dir, "binary-bytes");
  if (existsSync(binary)) sizes.binary = Number(readFileSync(binary, "utf8"));
  const pages = path.join(dir, "pages.json");
  if (existsSync(pages)) for (const p of JSON.parse(readFileSync(pages, "utf8"))) sizes[p.page] = p;
  return sizes;
}

const data = {
  micro: readMicro(rawDir),
  desktop: readDesktop(path.join(rawDir, "desktop.jsonl")),
  sizes: readSizes(rawDir),
};

// ---- one source's values per round ---------------------------------------------------------

/** [{value} | {error}] per round, or null when the source was not measured at all. */
function valuesOf(source) {
  if (source.micro) {
    const [program, name] = source.micro;
    const rounds = data.micro[program];
    // A benchmark left out of this run (the quick mode's filter) is not a failure.
    if (!rounds || !rounds.some((run) => run?.[name])) return null;
    return rounds.map((run) => run?.[name] ?? { error: `${name} did not run` });
  }
  if (source.desktop) {
    const [subject, field] = source.desktop;
    const rounds = data.desktop[subject];
    if (!rounds) return null;
    return rounds.map((s) =>
      s?.error ? { error: s.error.split("\n")[0] } : s?.[field] == null ? { error: `no ${field}` } : { value: s[field] },
    );
  }
  if (source.size) {
    const value = source.size(data.sizes);
    return value == null ? null : [{ value }];
  }
  if (source.fixed != null) return [{ value: source.fixed }];
  return null;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n === 0 ? NaN : n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

/** The medians of the measure's named counters over the rounds: "441 series, 448 upstream requests". */
function countedText(names, subject) {
  const shown = (names ?? []).map((name) => {
    const values = subject.map((v) => v.counters?.[name]).filter((v) => typeof v === "number");
    if (!values.length) return null;
    const m = median(values);
    return `${Number.isInteger(m) ? m : m.toFixed(1)} ${name.replaceAll("_", " ")}`;
  });
  return shown.filter(Boolean).join(", ");
}

function evaluate(row) {
  const subject = valuesOf(row.subject);
  const baseline = valuesOf(row.baseline);
  if (!subject || !baseline) return { ...row, skipped: "not measured in this run" };
  const failure = [...subject, ...baseline].find((v) => v.error);
  const pairs = [];
  for (let i = 0; i < Math.max(subject.length, baseline.length); i++) {
    const s = subject[Math.min(i, subject.length - 1)];
    const b = baseline[Math.min(i, baseline.length - 1)];
    if (s?.value != null && b?.value != null && b.value > 0) pairs.push({ s: s.value, b: b.value, ratio: s.value / b.value });
  }
  const failures = [...subject, ...baseline].filter((v) => v.error).length;
  if (failure && pairs.length === 0) return { ...row, failed: failure.error };
  const ratios = pairs.map((p) => p.ratio);
  return {
    ...row,
    counted: countedText(row.counters, subject),
    failed: failure?.error,
    failures,
    rounds: pairs.length,
    pairs,
    subjectMedian: median(pairs.map((p) => p.s)),
    baselineMedian: median(pairs.map((p) => p.b)),
    ratio: { min: Math.min(...ratios), median: median(ratios), max: Math.max(...ratios) },
  };
}

// ---- text ----------------------------------------------------------------------------------

function show(value, unit) {
  if (value == null || Number.isNaN(value)) return "—";
  if (unit === "time") {
    // values in nanoseconds
    if (value >= 1e9) return `${(value / 1e9).toFixed(2)} s`;
    if (value >= 1e6) return `${(value / 1e6).toFixed(value >= 1e8 ? 0 : 1)} ms`;
    if (value >= 1e3) return `${(value / 1e3).toFixed(value >= 1e5 ? 0 : 1)} µs`;
    return `${value.toFixed(0)} ns`;
  }
  if (unit === "ms") return show(value * 1e6, "time");
  if (unit === "MB") return `${value.toFixed(1)} MB`;
  if (unit === "bytes") return value >= 1 << 20 ? `${(value / (1 << 20)).toFixed(2)} MB` : `${(value / 1024).toFixed(1)} KB`;
  return String(value);
}

const ratioText = (r) => (r ? `${r.min.toFixed(2)} / ${r.median.toFixed(2)} / ${r.max.toFixed(2)}` : "");

function cells(row) {
  if (row.skipped) return [row.label, "—", "—", row.skipped, row.target ?? ""];
  if (row.failed && !row.ratio) return [row.label, "FAILED", "—", "see below", row.target ?? ""];
  let ratio = ratioText(row.ratio);
  if (row.difference) ratio += `  (${row.subjectMedian - row.baselineMedian >= 0 ? "+" : ""}${(row.subjectMedian - row.baselineMedian).toFixed(1)} ${row.unit})`;
  if (row.failed) ratio += " *";
  const measured = show(row.subjectMedian, row.unit) + (row.counted ? `  (${row.counted})` : "");
  return [row.label, measured, `${show(row.baselineMedian, row.unit)}  ${row.baselineLabel}`, ratio, row.target ?? ""];
}

const rows = ROWS.map(evaluate);
const header = ["measure", "median", "baseline (median)", "ratio min / median / max", "target"];
const table = [header, ...rows.map(cells)];
const widths = header.map((_, c) => Math.max(...table.map((r) => [...r[c]].length)));
const line = (r) => r.map((cell, c) => cell + " ".repeat(widths[c] - [...cell].length)).join("  ").trimEnd();
const load = (name) => (existsSync(path.join(rawDir, name)) ? readFileSync(path.join(rawDir, name), "utf8").trim() : "?");
const rounds = Math.max(0, ...rows.map((r) => r.rounds ?? 0));
const intro = `Benchmarks (${mode}, programs from ${build}/, up to ${rounds} rounds; load average ${load("load-before")} before, ${load("load-after")} after)`;
console.log(intro);
console.log(line(table[0]));
console.log(widths.map((w) => "-".repeat(w)).join("  "));
for (const r of table.slice(1)) console.log(line(r));
// Why a row failed, whole or in some of its samples (*).
const notes = rows
  .filter((r) => r.failed)
  .map((r) => `${r.label}: ${r.ratio ? `${r.failures} sample(s) failed (*)` : "FAILED"}: ${r.failed.slice(0, 160)}`);
if (notes.length) console.log(`\n${notes.join("\n")}`);

// ---- HTML ----------------------------------------------------------------------------------

const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

/** Each round's ratio as a dot on a line from 0, with 1× and the target's ratio marked. */
function plot(row) {
  if (!row.pairs?.length) return "";
  const W = 320, H = 34, pad = 10;
  const limit = row.targetRatio ?? null;
  const top = Math.max(1.2, ...row.pairs.map((p) => p.ratio), limit ?? 0) * 1.1;
  const x = (v) => pad + ((W - 2 * pad) * v) / top;
  const marks = [`<text x="${W - pad}" y="${H - 1}" font-size="9" text-anchor="end" fill="#555">${top.toFixed(top < 10 ? 1 : 0)}×</text>`,
    `<line x1="${x(1)}" y1="4" x2="${x(1)}" y2="${H - 8}" stroke="#8a8fb0" stroke-dasharray="2 2"/>`,
    `<text x="${x(1)}" y="${H - 1}" font-size="9" text-anchor="middle" fill="#555">1×</text>`];
  if (limit) {
    marks.push(`<line x1="${x(limit)}" y1="4" x2="${x(limit)}" y2="${H - 8}" stroke="#c0392b"/>`,
      `<text x="${x(limit)}" y="${H - 1}" font-size="9" text-anchor="middle" fill="#c0392b">${limit}×</text>`);
  }
  const dots = row.pairs.map((p) =>
    `<circle cx="${x(p.ratio).toFixed(1)}" cy="15" r="4" fill="#5B4BE8" fill-opacity="0.6"><title>${p.ratio.toFixed(3)}×</title></circle>`);
  return `<svg width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" role="img" aria-label="ratio per round">` +
    `<line x1="${pad}" y1="15" x2="${W - pad}" y2="15" stroke="#ccd"/>${marks.join("")}${dots.join("")}</svg>`;
}

const htmlRows = rows.map((row) => {
  const [label, subject, baseline, ratio, target] = cells(row).map(escape);
  const css = row.failed && !row.ratio ? ' class="failed"' : "";
  return `<tr${css}><td>${label}</td><td>${subject}</td><td>${baseline}</td><td>${ratio}</td><td>${target}</td><td>${plot(row)}</td></tr>`;
});
const html = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Duskreel benchmarks</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 24px; color: #1b1d2e; }
table { border-collapse: collapse; } td, th { padding: 4px 10px; border-bottom: 1px solid #e3e4ef; text-align: left; vertical-align: middle; }
th { background: #f3f2ff; } tr.failed td { background: #fdecea; } td:nth-child(2), td:nth-child(4) { white-space: nowrap; }
</style></head><body>
<h1>Duskreel benchmarks</h1>
<p>${escape(intro)}. Each ratio pairs a measure with its baseline from the same round; the dots are
the rounds, the dashed line 1×, the red line the target where it is a ratio.</p>
<table><thead><tr>${[...header, "ratio per round"].map((h) => `<th>${escape(h)}</th>`).join("")}</tr></thead>
<tbody>${htmlRows.join("\n")}</tbody></table>
${notes.length ? `<h2>Failures</h2><ul>${notes.map((n) => `<li>${escape(n)}</li>`).join("")}</ul>` : ""}
</body></html>
`;
writeFileSync(path.join(outDir, "report.html"), html);
writeFileSync(path.join(outDir, "results.json"), JSON.stringify({ mode, build, intro, rows }, null, 1));
console.log(`\nreport: ${path.resolve(outDir, "report.html")}`);
