// Runs recorded RegExps in Node: reads [{source, flags, strings}] as JSON on
// standard input and writes, for each, the constructor's error text (or
// null) and, for every string, exec's answer at every lastIndex from 0 to
// the string's length in UTF-16 units: null or [texts, indices].
const chunks = [];
process.stdin.on('data', (c) => chunks.push(c));
process.stdin.on('end', () => {
  const jobs = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  const out = jobs.map(({source, flags, strings}) => {
    let rx;
    try {
      rx = new RegExp(source, flags);
    } catch (e) {
      return {error: String(e.message), results: {}};
    }
    const results = {};
    for (const s of strings) {
      const answers = [];
      for (let at = 0; at <= s.length; at++) {
        rx.lastIndex = at;
        const m = rx.exec(s);
        answers.push(m === null ? null : [Array.from(m), Array.from(m.indices)]);
      }
      results[s] = answers;
    }
    return {error: null, results};
  });
  process.stdout.write(JSON.stringify(out));
});
