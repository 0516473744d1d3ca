// A test peer that reads and writes an XBEL sync file the way the Floccus
// browser extension does (its XBEL serializer and its file adapters): the
// same checks, the same parser and builder options, new ids from highestId.
//
//   node peer.js dump FILE          prints the file's items as JSON
//   node peer.js edit FILE OPS      applies OPS (JSON list) and writes FILE;
//                                   prints the ids of the items added
//   node peer.js write FILE TREE    writes TREE ({highestId, items}) as FILE
// Exits with 3 when the file is one the extension would refuse.
'use strict'
const fs = require('fs')
const { XMLParser, XMLBuilder } = require('fast-xml-parser')

const declaration = '<?xml version="1.0" encoding="UTF-8"?>'

function refuse(why) {
  process.stderr.write('peer: ' + why + '\n')
  process.exit(3)
}

function parseFolder(nodes, folder) {
  for (const node of nodes) {
    let item
    if (typeof node.bookmark !== 'undefined') {
      item = {
        type: 'bookmark',
        id: parseInt(node[':@']['@_id']),
        url: node[':@']['@_href'],
        title: '' + (typeof node.bookmark?.[0]?.title?.[0]?.['#text'] !== 'undefined'
          ? node.bookmark[0].title[0]['#text'] : ''),
      }
    } else if (typeof node.folder !== 'undefined') {
      item = {
        type: 'folder',
        id: parseInt(node[':@']?.['@_id']),
        title: '' + (typeof node.folder?.[0]?.title?.[0]?.['#text'] !== 'undefined'
          ? node.folder[0].title[0]['#text'] : ''),
        children: [],
      }
      parseFolder(node.folder, item)
    } else {
      continue
    }
    folder.children.push(item)
  }
}

function read(file) {
  const text = fs.readFileSync(file, 'utf8')
  if (!text.includes(declaration)) refuse('FileUnreadableError')
  let highestId = 0
  for (const line of text.split('\n')) {
    if (line.indexOf('<!--- highestId :') >= 0) {
      highestId = parseInt(line.substring(line.indexOf(':') + 1, line.lastIndexOf(':')))
      break
    }
  }
  const parser = new XMLParser({
    preserveOrder: true,
    ignorePiTags: true,
    ignoreAttributes: false,
    parseTagValue: false,
  })
  let xml
  try {
    xml = parser.parse(text)
  } catch (e) {
    refuse('XbelParseError: ' + e.message)
  }
  if (!xml[0] || !Array.isArray(xml[0].xbel)) refuse('XbelParseError: no <xbel>')
  const root = { type: 'folder', id: 0, title: 'root', children: [] }
  parseFolder(xml[0].xbel, root)
  return { highestId, items: root.children }
}

function serializeFolder(children) {
  return children.map(child => {
    if (child.type === 'bookmark') {
      return {
        bookmark: [{ title: [{ '#text': child.title }] }],
        ':@': { '@_href': child.url, '@_id': String(child.id) },
      }
    }
    return {
      folder: [{ title: [{ '#text': child.title }] }, ...serializeFolder(child.children)],
      ':@': { '@_id': String(child.id) },
    }
  })
}

function write(file, tree) {
  const builder = new XMLBuilder({ format: true, preserveOrder: true, ignoreAttributes: false })
  let output = declaration + '\n' +
    '<!DOCTYPE xbel PUBLIC "+//IDN python.org//DTD XML Bookmark Exchange Language 1.0//EN//XML" ' +
    '"http://pyxml.sourceforge.net/topics/dtds/xbel.dtd">\n<xbel version="1.0">\n'
  output += '<!--- highestId :' + tree.highestId + ': for Floccus bookmark sync browser extension -->\n'
  output += builder.build(serializeFolder(tree.items))
  output += '\n</xbel>'
  fs.writeFileSync(file, output, 'utf8')
}

// The folder holding the item of `id` (the root for 0) and the item's place in it.
function locate(root, id) {
  const walk = folder => {
    for (let i = 0; i < folder.children.length; i++) {
      const child = folder.children[i]
      if (child.id === id) return { folder, index: i, item: child }
      if (child.type === 'folder') {
        const found = walk(child)
        if (found) return found
      }
    }
    return null
  }
  const found = walk(root)
  if (!found) throw new Error('no item ' + id)
  return found
}

function folderOf(root, id) {
  return id === 0 ? root : locate(root, id).item
}

function edit(file, ops) {
  const tree = read(file)
  const root = { type: 'folder', id: 0, children: tree.items }
  const added = []
  for (const op of ops) {
    switch (op.op) {
      case 'add': {
        const item = op.type === 'folder'
          ? { type: 'folder', id: ++tree.highestId, title: op.title, children: [] }
          : { type: 'bookmark', id: ++tree.highestId, title: op.title, url: op.url }
        const parent = folderOf(root, op.parent || 0)
        parent.children.splice(op.index ?? parent.children.length, 0, item)
        added.push(item.id)
        break
      }
      case 'rename': locate(root, op.id).item.title = op.title; break
      case 'url': locate(root, op.id).item.url = op.url; break
      case 'remove': { const at = locate(root, op.id); at.folder.children.splice(at.index, 1); break }
      case 'move': {
        const at = locate(root, op.id)
        at.folder.children.splice(at.index, 1)
        const parent = folderOf(root, op.parent || 0)
        parent.children.splice(op.index ?? parent.children.length, 0, at.item)
        break
      }
      default: throw new Error('unknown op ' + op.op)
    }
  }
  write(file, tree)
  process.stdout.write(JSON.stringify(added) + '\n')
}

const [command, file, json] = process.argv.slice(2)
if (command === 'dump') process.stdout.write(JSON.stringify(read(file)) + '\n')
else if (command === 'edit') edit(file, JSON.parse(json))
else if (command === 'write') write(file, JSON.parse(json))
else { process.stderr.write('usage: peer.js dump|edit|write FILE [JSON]\n'); process.exit(2) }
