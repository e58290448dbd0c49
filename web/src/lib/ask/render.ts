// An answer's text as markup: the text is escaped first, then only paragraphs,
// line breaks, lists, bold and italic are made of it.

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;" };

export function escapeText(text: string): string {
  return text.replace(/[&<>]/g, (c) => ESCAPES[c]);
}

const BULLET = /^\s*[-*•]\s+/;
const NUMBERED = /^\s*\d+[.)]\s+/;

/** Bold between double asterisks, then italic between single ones; shortest match. */
function inline(text: string): string {
  return text.replace(/\*\*([\s\S]+?)\*\*/g, "<strong>$1</strong>").replace(/\*([\s\S]+?)\*/g, "<em>$1</em>");
}

function list(tag: "ul" | "ol", lines: string[], marker: RegExp): string {
  const items = lines.map((line) => `<li>${inline(line.replace(marker, ""))}</li>`).join("");
  return `<${tag}>${items}</${tag}>`;
}

function block(paragraph: string): string {
  const lines = paragraph.split("\n");
  if (lines.every((l) => BULLET.test(l))) return list("ul", lines, BULLET);
  if (lines.every((l) => NUMBERED.test(l))) return list("ol", lines, NUMBERED);
  return `<p>${inline(paragraph).replace(/\n/g, "<br>")}</p>`;
}

export function renderAnswer(text: string): string {
  return escapeText(text)
    .split(/\n{2,}/)
    .filter((p) => p.trim() !== "")
    .map(block)
    .join("");
}
