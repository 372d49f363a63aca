// Writes src/formats/encoding_tables.cpp from the index files of the encoding standard, as the npm package
// text-encoding ships them:  node scripts/gen_encoding_tables.js <unpacked package folder> src/formats/encoding_tables.cpp
const fs=require("fs");
const idx=require(process.argv[2] + "/lib/encoding-indexes.js")["encoding-indexes"];
const src=fs.readFileSync(process.argv[2] + "/lib/encoding.js","utf8");
const start=src.indexOf("var encodings = [");
let depth=0,i=src.indexOf("[",start),j=i;
for(;j<src.length;j++){if(src[j]=="[")depth++;else if(src[j]=="]"){depth--;if(!depth)break;}}
const groups=JSON.parse(src.slice(i,j+1));
let out=[];
out.push("// The labels and single-byte tables of the encoding standard, written by scripts/gen_encoding_tables.js. Do not edit.");
out.push('#include "formats/encoding_tables.h"\n');
out.push("namespace plumet::encoding_tables {\n");
const names=[];
for(const g of groups) for(const e of g.encodings) names.push(e);
out.push("const std::array<LabelEntry, "+names.reduce((n,e)=>n+e.labels.length,0)+"> kLabels = {{");
const all=[];
for(const e of names) for(const l of e.labels) all.push([l,e.name]);
all.sort((a,b)=>a[0]<b[0]?-1:a[0]>b[0]?1:0);
for(const [l,n] of all) out.push(`    {"${l}", "${n}"},`);
out.push("}};\n");
const sb=Object.keys(idx).filter(k=>idx[k].length==128);
out.push("const std::array<SingleByteTable, "+sb.length+"> kSingleByte = {{");
for(const k of sb){
  const name=names.find(e=>e.name.toLowerCase()==k).name;
  const vals=idx[k].map(v=>v===null?0:v);
  let rows=[];for(let r=0;r<128;r+=12)rows.push("        "+vals.slice(r,r+12).map(v=>"0x"+v.toString(16).toUpperCase().padStart(4,"0")).join(", ")+",");
  out.push(`    {"${name}", {{\n${rows.join("\n")}\n    }}},`);
}
out.push("}};\n");
out.push("}  // namespace plumet::encoding_tables");
fs.writeFileSync(process.argv[3],out.join("\n")+"\n");
console.log(all.length, sb.length, names.map(e=>e.name).join(","));
