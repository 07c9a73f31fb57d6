// The npm Qwen3 tokenizer as the reference encoder: reads a JSON list of texts and writes, per
// text, its token ids (special tokens off) and its NFC form.
// usage: node qwen3_reference.js PACKAGE_FOLDER TEXTS_JSON OUTPUT_JSON
const fs = require("fs");
const [packageFolder, textsPath, outputPath] = process.argv.slice(2);
const { fromPreTrained } = require(packageFolder);
const tokenizer = fromPreTrained();
const texts = JSON.parse(fs.readFileSync(textsPath, "utf8"));
const results = texts.map((text) => ({
  ids: tokenizer.encode(text, { add_special_tokens: false }),
  nfc: text.normalize("NFC"),
}));
fs.writeFileSync(outputPath, JSON.stringify(results));
