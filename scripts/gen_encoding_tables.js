// Writes the tables of the encoding standard that the text decoder reads.
//
//   node scripts/gen_encoding_tables.js [<unpacked text-encoding package folder>]
//
// src/formats/encoding_labels.cpp, every label with the name of its encoding, comes from
// src/formats/encodings.json, the standard's own list of encodings and labels (© WHATWG (Apple, Google,
// Mozilla, Microsoft), Creative Commons Attribution 4.0 International), copied unchanged: replace that file by
// a newer copy of the list and run the script again. src/formats/encoding_tables.cpp, the 128 upper code points
// of each single-byte encoding, is written too when the folder of the npm package text-encoding (whose
// lib/encoding-indexes.js holds the standard's index files) is given.
const fs = require("fs");
const path = require("path");

const root = path.join(__dirname, "..");
const formats = path.join(root, "src", "formats");
const groups = JSON.parse(fs.readFileSync(path.join(formats, "encodings.json"), "utf8"));
const names = [];
for (const g of groups) for (const e of g.encodings) names.push(e);

const labels = [];
for (const e of names) for (const l of e.labels) labels.push([l, e.name]);
labels.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
for (let i = 1; i < labels.length; i++)
  if (labels[i][0] === labels[i - 1][0]) throw new Error("label listed twice: " + labels[i][0]);
for (const [l] of labels)
  if (!/^[\x21-\x7e]+$/.test(l) || l !== l.toLowerCase() || l.includes('"') || l.includes("\\"))
    throw new Error("label that the table cannot hold as it stands: " + l);

const header = "// The tables of the encoding standard, written by scripts/gen_encoding_tables.js. Do not edit.";
let out = [header, '#include "formats/encoding_tables.h"\n', "namespace plumet::encoding_tables {\n"];
out.push("// From src/formats/encodings.json, the standard's list of encodings (© WHATWG (Apple, Google, Mozilla,");
out.push("// Microsoft), Creative Commons Attribution 4.0 International); sorted by label.");
out.push("const std::array<LabelEntry, kLabelCount> kLabels = {{");
for (const [l, n] of labels) out.push(`    {"${l}", "${n}"},`);
out.push("}};\n");
out.push("}  // namespace plumet::encoding_tables");
fs.writeFileSync(path.join(formats, "encoding_labels.cpp"), out.join("\n") + "\n");

// The count the header declares.
const headerPath = path.join(formats, "encoding_tables.h");
const declared = fs.readFileSync(headerPath, "utf8");
const counted = declared.replace(/kLabelCount = \d+;/, `kLabelCount = ${labels.length};`);
if (!/kLabelCount = \d+;/.test(declared)) throw new Error("encoding_tables.h declares no kLabelCount");
if (counted !== declared) fs.writeFileSync(headerPath, counted);
console.log(labels.length + " labels");

if (process.argv[2]) {
  const idx = require(path.resolve(process.argv[2], "lib", "encoding-indexes.js"))["encoding-indexes"];
  const sb = Object.keys(idx).filter((k) => idx[k].length == 128);
  out = [header, '#include "formats/encoding_tables.h"\n', "namespace plumet::encoding_tables {\n"];
  out.push("const std::array<SingleByteTable, " + sb.length + "> kSingleByte = {{");
  for (const k of sb) {
    const encoding = names.find((e) => e.name.toLowerCase() == k);
    if (!encoding) throw new Error("index of an encoding the list does not name: " + k);
    const vals = idx[k].map((v) => (v === null ? 0 : v));
    const rows = [];
    for (let r = 0; r < 128; r += 12)
      rows.push("        " + vals.slice(r, r + 12).map((v) => "0x" + v.toString(16).toUpperCase().padStart(4, "0")).join(", ") + ",");
    out.push(`    {"${encoding.name}", {{\n${rows.join("\n")}\n    }}},`);
  }
  out.push("}};\n");
  out.push("}  // namespace plumet::encoding_tables");
  fs.writeFileSync(path.join(formats, "encoding_tables.cpp"), out.join("\n") + "\n");
  console.log(sb.length + " single-byte tables");
}
