// Checks the build output: exactly the six files the desktop shell embeds, and a
// page that loads its script and stylesheet from them without any inline script
// (the shell's content security policy would block one).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DIST_FILES = [
  'apple-touch.png',
  'assets/index.css',
  'assets/index.js',
  'favicon-32.png',
  'index.html',
  'mark.png',
];

function listFiles(root: string, dir: string = root): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? listFiles(root, join(dir, entry.name)) : [relative(root, join(dir, entry.name))],
  );
}

/** The problems found in a build folder; empty when it is as it should be. */
export function checkDist(dist: string): string[] {
  const problems: string[] = [];
  let files: string[];
  try {
    files = listFiles(dist).sort();
  } catch (error) {
    return [`cannot read ${dist}: ${String(error)}`];
  }
  for (const file of DIST_FILES) if (!files.includes(file)) problems.push(`missing ${file}`);
  for (const file of files) if (!DIST_FILES.includes(file)) problems.push(`unexpected ${file}`);
  if (!files.includes('index.html')) return problems;

  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  for (const tag of html.match(/<script\b[^>]*>/g) ?? []) {
    if (!/\bsrc="\/assets\/index\.js"/.test(tag)) problems.push(`inline or foreign script: ${tag}`);
  }
  if (!/<script\b[^>]*type="module"[^>]*src="\/assets\/index\.js"/.test(html)) problems.push('index.html does not load /assets/index.js as a module');
  if (!/<link\b[^>]*rel="stylesheet"[^>]*href="\/assets\/index\.css"/.test(html)) problems.push('index.html does not load /assets/index.css');
  if (/<meta\b[^>]*http-equiv/i.test(html)) problems.push('index.html carries a http-equiv meta tag');
  if (/\bhttps?:\/\//.test(html)) problems.push('index.html refers to another site');
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
  const problems = checkDist(dist);
  if (problems.length > 0) {
    for (const problem of problems) console.error(`check-dist: ${problem}`);
    process.exit(1);
  }
  console.log(`check-dist: ${DIST_FILES.length} files as expected`);
}
