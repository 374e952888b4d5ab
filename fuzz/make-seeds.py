#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the public test vectors, the wallet's
interface text and a few hand-made inputs. Run from the top of the repository (needs node and the
npm tools of package.json: cast, and js-sha3 through tests/fixtures/keyfiles/make-keyfiles.mjs).
Files are named by the SHA-1 of their content, as libFuzzer names what it adds."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
VECTORS = os.path.join(ROOT, "tests", "vectors")
CAST = os.path.join(ROOT, "node_modules", ".bin", "cast")


def vec(name):
    with open(os.path.join(VECTORS, name + ".json")) as f:
        return json.load(f)


def unhex(text):
    text = text[2:] if text.startswith(("0x", "0X")) else text
    return bytes.fromhex(text)


def write(target, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def wallet_abi():
    with open(os.path.join(ROOT, "src", "cli", "TallyvaneWithDailyLimit_code.cpp")) as f:
        src = f.read()
    start = src.index("TallyvaneWithDailyLimitABI =")
    end = src.index(";", start)
    return "".join(re.findall(r'R"json\((.*?)\)json"', src[start:end], re.S))


def cast(*args):
    return subprocess.run([CAST, *args], check=True, capture_output=True, text=True).stdout.strip()


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    rlp = vec("rlp")
    for v in rlp["valid"]:
        write("rlp", unhex(v["out"]))
    for v in rlp["invalid"]:
        write("rlp", unhex(v["rlp"]))

    for v in vec("transactions")["vectors"]:
        raw = v["expected"]["rawTransaction"]
        write("rlp", unhex(raw))
        write("rlp", unhex(v["expected"]["signingData"]))
        write("signed_tx", unhex(raw))
        write("signed_tx_line", raw + "\n")
        write("signed_tx_line", raw[2:] + "\r\n")
        write("signed_tx_line", raw)
    # Type-2 transactions as cast makes them: a call with value and data, and a creation.
    dev0 = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80"
    for args in (["--value", "1500000000000000000", "0x5FbDB2315678afecb367f032d93F642f64180aa3", "0xc6427474"],
                 ["--create", "0x60006000f3"]):
        raw = cast("mktx", "--private-key", dev0, "--chain", "31337", "--nonce", "7", "--gas-limit", "50000",
                   "--priority-gas-price", "2000000000", "--gas-price", "30000000000", *args)
        write("signed_tx", unhex(raw))
        write("signed_tx_line", raw + "\n")

    abi_text = wallet_abi()
    abi = json.loads(abi_text)
    functions = [e for e in abi if e.get("type") == "function"]
    events = [e for e in abi if e.get("type") == "event"]
    index = {f["name"]: i for i, f in enumerate(functions)}
    for v in vec("abi")["vectors"]:
        if v["kind"] == "encode_call":
            data = unhex(v["expected"]["calldata"])
            write("abi", bytes([0, 0]) + data)
            write("abi", bytes([3, 0]) + data)
        else:
            name = v["input"]["signature"].split("(")[0]
            data = unhex(v["input"]["returnData"])
            write("abi", bytes([1, index[name]]) + data)
            write("abi", bytes([4, 0]) + ",".join(v["input"]["returnTypes"]).encode() + b"\n" + data)
    # Call data whose bytes argument is itself a wallet call, and a plain text message.
    inner = cast("calldata", "addOwner(address)", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed")
    outer = cast("calldata", "submitTransaction(address,uint256,bytes)",
                 "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "0", inner)
    write("abi", bytes([0, 0]) + unhex(outer))
    write("abi", bytes([3, 1]) + unhex(outer))
    write("abi", bytes([3, 0]) + "pay the rent, please".encode())
    # Event logs: topic 0 and one indexed word, then the data.
    for i, e in enumerate(events):
        sig = e["name"] + "(" + ",".join(x["type"] for x in e["inputs"]) + ")"
        topic = unhex(cast("keccak", sig))
        indexed = sum(1 for x in e["inputs"] if x.get("indexed"))
        words = b"".join(bytes(31) + bytes([7]) for x in e["inputs"] if not x.get("indexed"))
        write("abi", bytes([2, i + 32 * (1 + indexed)]) + topic + bytes(31) + bytes([5]) * indexed + words)
    for pick, text in [(0, "5"), (1, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"), (2, "0x6869"), (3, "true")]:
        write("abi", bytes([5, pick]) + text.encode())
    write("abi", bytes([6, 0]) + abi_text.encode())
    write("abi", bytes([6, 0]) + json.dumps([{"type": "function", "name": "f", "inputs": [
        {"name": "t", "type": "tuple[]", "components": [{"name": "a", "type": "uint8[2]"}, {"name": "b", "type": "string"}]}],
        "outputs": [], "stateMutability": "pure"}]).encode())

    ks = vec("keystore")
    for v in ks["vectors"]:
        write("keyfile", v.get("keyfile_text") or json.dumps(v["keyfile"]))
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["node", os.path.join(ROOT, "tests", "fixtures", "keyfiles", "make-keyfiles.mjs"), "--cheap", tmp],
                       check=True, cwd=ROOT)
        for name in sorted(os.listdir(tmp)):
            with open(os.path.join(tmp, name), "rb") as f:
                write("keyfile", f.read())

    log = {"address": "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "topics": ["0x" + "ab" * 32, "0x" + "00" * 31 + "05"],
           "data": "0x" + "00" * 31 + "07", "blockNumber": "0x10", "blockHash": "0x" + "11" * 32,
           "transactionHash": "0x" + "22" * 32, "transactionIndex": "0x0", "logIndex": "0x1", "removed": False}
    receipt = {"transactionHash": "0x" + "22" * 32, "blockHash": "0x" + "11" * 32, "blockNumber": "0x10",
               "transactionIndex": "0x0", "status": "0x1", "gasUsed": "0x5208", "cumulativeGasUsed": "0x5208",
               "contractAddress": None, "logs": [log], "type": "0x0", "effectiveGasPrice": "0x3b9aca00"}
    answers = [
        {"jsonrpc": "2.0", "id": 1, "result": "0x1bc16d674ec80000"},
        {"jsonrpc": "2.0", "id": 2, "result": receipt},
        {"jsonrpc": "2.0", "id": 3, "result": [log]},
        {"jsonrpc": "2.0", "id": 4, "error": {"code": -32000, "message": "insufficient funds", "data": "0x"}},
        {"jsonrpc": "2.0", "method": "eth_subscription", "params": {"subscription": "0x9", "result": log}},
    ]
    stream = "".join(json.dumps(a, separators=(",", ":")) + "\n" for a in answers)
    write("rpc", bytes([40]) + stream.encode())
    write("rpc", bytes([255]) + json.dumps([answers[1], answers[0]]).encode())
    for a in answers:
        write("rpc", bytes([7]) + json.dumps(a).encode())
    write("rpc", bytes([3]) + b'{"id":1,"result":"0x01"}')
    # Nesting beyond the limit (and just within it), in the result, the error and the id, and
    # brackets inside a string, which are text.
    def nest(n, opening, inner, closing):
        return opening * n + inner + closing * n
    write("rpc", bytes([16]) + ('{"jsonrpc":"2.0","id":1,"result":' + nest(5000, "[", "", "") + "}").encode())
    write("rpc", bytes([32]) + ('{"jsonrpc":"2.0","id":1,"result":' + nest(40, "[", "1", "]") + "}").encode())
    write("rpc", bytes([8]) + ('{"jsonrpc":"2.0","id":1,"error":' + nest(2000, '{"a":', "1", "}") + "}").encode())
    write("rpc", bytes([3]) + ('{"jsonrpc":"2.0","id":' + nest(1000, "[", "1", "]") + ',"result":"0x1"}').encode())
    write("rpc", bytes([64]) + ('[{"jsonrpc":"2.0","id":1,"result":' + nest(30, "[", '"0x1"', "]") + "}]").encode())
    write("rpc", bytes([5]) + ('{"jsonrpc":"2.0","id":1,"result":"' + "[" * 3000 + '"}').encode())

    for text in [
        'walletPath = "./wallet/"\nrpcURL = "http://127.0.0.1:8545"\ncontractAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"\nfrom = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"\n',
        "WALLETPATH = 'w'\nRpcUrl = \"ws://localhost:8546\"\n",
        '# comment\n[extra]\nname = "x"\nlimit = 3\nwhen = 1979-05-27T07:32:00Z\nratio = 1.5\nok = true\nlist = [1, 2]\n',
        'from = """\nmulti\nline"""\n"quoted.key" = "v"\na.b.c = "dotted"\n',
        'walletPath = "\\u00e9\\t"\n',
        'broken = \n',
        # Nesting at the bound and past it, in every form the reader counts.
        "[" + ".".join("t%d" % i for i in range(10)) + "]\nk = 1\n",
        "[" + ".".join("t%d" % i for i in range(20000)) + "]\n",
        "a = " + "[" * 10 + "]" * 10 + "\n",
        "a = " + "[" * 300 + "\n",
        "a = " + "{ b = " * 11 + "1" + " }" * 11 + "\n",
        ".".join("k" for _ in range(11)) + ' = "v"\n',
        'key = "[[[[[[[[[[[[" # ]]]]]]]]]]]]]\n\"\"\"\n[[[[[[[[[[[[\n\"\"\"\n',
        "x = '''\n{{{{{{{{{{{{\n'''\n",
        "[a.b.c.d.e.f]\ng.h.i = { j = [[1]] }\n",
        "a = [[[[[[[[[[1]]]]]]]]]]\n[t.t.t.t.t.t.t.t.t.t]\n",
        'p = { x = 1, "odd key" = "q\\"uote" }\n[[s]]\nn = "a"\n[[s]]\nn = "b"\n[e]\nf = 1e300\ng = -0.0\nh = nan\n',
    ]:
        write("config", text)

    for argv in [
        [], ["version"], ["help"], ["help", "version"], ["-h"], ["version", "--help"], ["nosuch"],
        ["-c", "x.toml", "version"], ["--rpcURL=http://x", "version", "-w", "dir"], ["version", "--", "-x"],
        ["--config"], ["-cx.toml", "version"], ["version", "--from=0xab", "extra"],
    ]:
        write("cmd", b"\x00" + b"\x00".join(a.encode() for a in argv))
    for argv in [
        ["tx", "submit", "5", "-t", "0xab", "-n", "-3", "-fs=false"], ["tx", "pay", "--to=0xab", "--numOfNew", "3", "1"],
        ["-v", "list", "-abn5"], ["list", "-n=7", "--all=false", "--", "-b"], ["tx", "confirm"], ["tx", "submit", "1"],
        ["help", "tx", "submit"], ["tx", "-g", "9", "submit", "-h"], ["list", "--count", "x"], ["list", "-z"],
    ]:
        write("cmd", b"\x01" + b"\x00".join(a.encode() for a in argv))

    for text in DECIMAL_SEEDS:
        write("decimal", text)


# Decimal texts at the edges: leading zeros, signs, the 64-bit and 256-bit bounds, the digit cap,
# fractions and the characters next to the digits.
DECIMAL_SEEDS = [
    "0", "010", "009", "+3", "-1", "-0", "", "1.5", "1.", ".5", "0.000000000000000001", "1e18", " 1", "1 ",
    "0x10", "18446744073709551615", "18446744073709551616", "9223372036854775808", "-9223372036854775808",
    str(2**256 - 1), str(2**256), "0" * 78 + "1", "9" * 79, "/", ":", "1" * 60 + ".5",
]


if __name__ == "__main__":
    main()
