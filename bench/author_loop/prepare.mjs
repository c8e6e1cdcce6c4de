// Lays out the author's-loop benchmark's work folders: one copy of a documentation folder per
// server (so that one server's reactions and vesk's package never reach another's watch), and in
// the vesk copy a project.hhp listing every file of the folder.
//
//   node prepare.mjs SOURCE WORK/PROJECT [SERVER...]
//
// Each WORK/PROJECT/SERVER is made afresh from SOURCE (symlinks followed: the Sphinx folder links
// its scripts from /usr/share/javascript). SOURCE is only read.
import fs from 'node:fs';
import path from 'node:path';

const [source, target, ...servers] = process.argv.slice(2);
if (!source || !target || servers.length === 0) {
  console.error('usage: node prepare.mjs SOURCE WORK/PROJECT SERVER...');
  process.exit(2);
}

function listFiles(root) {
  const out = [];
  const walk = (rel) => {
    const dir = path.join(root, rel);
    for (const name of fs.readdirSync(dir).sort()) {
      const relName = rel ? `${rel}/${name}` : name;
      const st = fs.statSync(path.join(root, relName)); // follows links
      if (st.isDirectory()) walk(relName);
      else if (st.isFile()) out.push(relName);
    }
  };
  walk('');
  return out;
}

const files = listFiles(source);
fs.mkdirSync(target, {recursive: true});
fs.mkdirSync(path.join(target, 'tmp'), {recursive: true});
for (const server of servers) {
  const dest = path.join(target, server);
  fs.rmSync(dest, {recursive: true, force: true});
  for (const rel of files) {
    const to = path.join(dest, rel);
    fs.mkdirSync(path.dirname(to), {recursive: true});
    fs.copyFileSync(path.join(source, rel), to);
  }
  if (server === 'vesk') {
    const lines = ['[OPTIONS]', 'Compiled file=site.vesk', 'Default topic=index.html', '',
                   '[FILES]', ...files.map((f) => f.split('/').join('\\')), ''];
    fs.writeFileSync(path.join(dest, 'project.hhp'), lines.join('\r\n'));
  }
}
console.log(`${target}: ${files.length} files, copies for ${servers.join(', ')}`);
