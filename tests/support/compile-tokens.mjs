#!/usr/bin/env node
// Compiles tests/fixtures/tokens/TestTokens.sol with the pinned solc (node_modules/solc) and the
// OpenZeppelin contracts (node_modules/@openzeppelin/contracts), and prints one JSON object:
// {"TestToken": {"abi": [...], "bytecode": "0x..."}, "TestCollection": {...}}; with --bytecode
// NAME, only that contract's creation code ("0x...").
//
// Usage: node tests/support/compile-tokens.mjs [--bytecode TestToken|TestCollection]
import { createRequire } from "node:module";
import { readFileSync, realpathSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const require = createRequire(join(root, "package.json"));
const solc = require("solc");
const SOURCE_NAME = "TestTokens.sol";
const modules = realpathSync(join(root, "node_modules"));

function fail(message) {
  process.stderr.write(`compile-tokens: ${message}\n`);
  process.exit(1);
}

// Imports are read from node_modules only, by their package path.
function findImports(path) {
  if (!path.startsWith("@openzeppelin/contracts/") || path.includes("..")) return { error: `not found: ${path}` };
  try {
    return { contents: readFileSync(join(modules, path), "utf8") };
  } catch (e) {
    return { error: `not found: ${path}` };
  }
}

const input = {
  language: "Solidity",
  sources: { [SOURCE_NAME]: { content: readFileSync(join(root, "tests", "fixtures", "tokens", SOURCE_NAME), "utf8") } },
  settings: {
    evmVersion: "paris",
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { [SOURCE_NAME]: { "*": ["abi", "evm.bytecode.object"] } },
  },
};
const output = JSON.parse(solc.compile(JSON.stringify(input), { import: findImports }));
const errors = (output.errors || []).filter((e) => e.severity === "error");
if (errors.length) fail(errors.map((e) => e.formattedMessage).join("\n"));
const out = {};
for (const [name, c] of Object.entries(output.contracts?.[SOURCE_NAME] || {}))
  out[name] = { abi: c.abi, bytecode: "0x" + c.evm.bytecode.object };
if (!out.TestToken || !out.TestCollection) fail("the compiler's output lacks a contract");
const args = process.argv.slice(2);
if (args.length === 0) {
  process.stdout.write(JSON.stringify(out) + "\n");
} else if (args.length === 2 && args[0] === "--bytecode" && Object.hasOwn(out, args[1])) {
  process.stdout.write(out[args[1]].bytecode + "\n");
} else {
  fail(`usage: compile-tokens.mjs [--bytecode ${Object.keys(out).join("|")}]`);
}
