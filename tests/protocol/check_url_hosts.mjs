// Our URL host reader against node's WHATWG URL class, over the corpus in
// tests/data/util/url_host_corpus.json: the same inputs must fail, and the others must give the
// same scheme, the same host text and the kind that host text implies.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

const corpusPath = process.env.KORIVANE_URL_HOST_CORPUS;
const program = process.env.KORIVANE_URL_HOSTS;
const corpus = JSON.parse(readFileSync(corpusPath, "utf8"));
const ours = JSON.parse(execFileSync(program, [corpusPath], { encoding: "utf8" }));

const SPECIAL = new Set(["http:", "https:", "ws:", "wss:", "ftp:", "file:"]);

function nodeReading(input) {
    let url;
    try {
        url = new URL(input);
    } catch {
        return { ok: false };
    }
    const host = url.hostname;
    let kind;
    if (host === "") kind = "none";
    else if (host.startsWith("[")) kind = "ipv6";
    else if (!SPECIAL.has(url.protocol)) kind = "opaque";
    else if (/^\d+\.\d+\.\d+\.\d+$/.test(host)) kind = "ipv4";
    else kind = "domain";
    return { ok: true, scheme: url.protocol.slice(0, -1), host, kind };
}

let failures = 0;
corpus.forEach((input, i) => {
    const expected = nodeReading(input);
    const got = ours[i];
    const same =
        got.input === input &&
        got.ok === expected.ok &&
        (!expected.ok || (got.scheme === expected.scheme && got.host === expected.host && got.kind === expected.kind));
    if (!same) {
        failures++;
        console.log(`MISMATCH ${JSON.stringify(input)}: node ${JSON.stringify(expected)}, ours ${JSON.stringify(got)}`);
    }
});
console.log(`${corpus.length - failures} of ${corpus.length} URLs read as node reads them`);
process.exit(failures === 0 ? 0 : 1);
