// Validates every .glb and .gltf below a folder with the Khronos glTF validator and prints each
// file's issue counts and the kinds of its errors and warnings. Exits 1 when a file has an error
// (a mesh that no node uses counts as one) or cannot be read as glTF, and when the folder holds no
// model at all.
//
// usage: NODE_PATH=<folder holding gltf-validator> node validate_models.js FOLDER
'use strict';

const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const kSeverityNames = ['error', 'warning', 'info', 'hint'];

// A mesh that no node uses is only an info to the validator, but an importer then brings in no
// object at all: here it counts as an error.
function isUnusedMesh(message) {
    return message.code === 'UNUSED_OBJECT' && /^\/meshes\/\d+$/.test(message.pointer);
}

function severityOf(message) {
    return isUnusedMesh(message) ? 'error' : kSeverityNames[message.severity];
}

function textOf(message) {
    return isUnusedMesh(message) ? `${message.message} No node uses this mesh.` : message.message;
}

function modelsBelow(folder) {
    const found = [];
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        if (entry.isDirectory()) {
            found.push(...modelsBelow(full));
        } else if (/\.(glb|gltf)$/i.test(entry.name)) {
            found.push(full);
        }
    }
    return found.sort();
}

async function validate(file) {
    return validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
        uri: path.basename(file),
        maxIssues: 0,
        writeTimestamp: false,
        // A .gltf's buffers and images, beside it.
        externalResourceFunction: (uri) =>
            fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)))
                .then((data) => new Uint8Array(data)),
    });
}

async function main() {
    const folder = process.argv[2];
    if (!folder) {
        console.error('usage: node validate_models.js FOLDER');
        return 2;
    }
    const files = modelsBelow(folder);
    if (files.length === 0) {
        console.error(`no .glb or .gltf file below ${folder}`);
        return 1;
    }
    let failed = false;
    for (const file of files) {
        const name = path.relative(folder, file);
        let report;
        try {
            report = await validate(file);
        } catch (error) {
            console.log(`${name}: not read as glTF: ${error}`);
            failed = true;
            continue;
        }
        const issues = report.issues;
        console.log(`${name}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                    `${issues.numInfos} infos, ${issues.numHints} hints`);
        // One line per kind of error or warning: how often, and where it first stands.
        const kinds = new Map();
        for (const message of issues.messages.filter((m) => m.severity <= 1 || isUnusedMesh(m))) {
            const key = `${severityOf(message)} ${message.code}`;
            if (!kinds.has(key)) {
                kinds.set(key, { first: message, count: 0 });
            }
            kinds.get(key).count += 1;
        }
        for (const [key, { first, count }] of kinds) {
            const where = first.pointer ? ` at ${first.pointer}` : '';
            const more = count > 1 ? ` (${count} in all)` : '';
            console.log(`  ${key}${where}: ${textOf(first)}${more}`);
        }
        failed = failed || issues.numErrors > 0 || issues.messages.some(isUnusedMesh);
    }
    return failed ? 1 : 0;
}

main().then((code) => { process.exitCode = code; });
