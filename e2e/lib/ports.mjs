// The loopback ports the demo build names (the stand-in service's API and its public-IP echo),
// checked before a stack starts, so that a stack held by another process fails at once with
// the port and the holder instead of a service that cannot listen.
//   node e2e/lib/ports.mjs   exits 1 with the holder named when a port is taken
import fs from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

export const FIXED_PORTS = [47801, 47802];

function canListen(port) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', (error) => (error.code === 'EADDRINUSE' ? resolve(false) : reject(error)));
    server.listen({ port, host: '127.0.0.1', exclusive: true }, () => server.close(() => resolve(true)));
  });
}

// The inodes of the sockets bound to this local port, from the kernel's socket tables.
function socketInodes(port) {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      const localPort = parseInt(fields[1].split(':').pop(), 16);
      if (localPort === port && fields[9] !== '0') inodes.add(fields[9]);
    }
  }
  return inodes;
}

function commandLine(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
    return text.length > 160 ? `${text.slice(0, 157)}...` : text;
  } catch {
    return '';
  }
}

// "process 123 (node server.mjs ...)", or a note when the holder cannot be seen.
export function describeProcess(pid) {
  const command = commandLine(pid);
  return command ? `process ${pid} (${command})` : `process ${pid}`;
}

export function portHolder(port) {
  const inodes = socketInodes(port);
  if (inodes.size === 0) return 'a socket this user cannot see';
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let fds;
    try {
      fds = fs.readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      let target;
      try {
        target = fs.readlinkSync(`/proc/${entry}/fd/${fd}`);
      } catch {
        continue;
      }
      const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
      if (inode && inodes.has(inode)) return describeProcess(Number(entry));
    }
  }
  return 'a process of another user';
}

// null when every fixed port is free, else the text that names each taken port and its holder.
export async function takenPorts(ports = FIXED_PORTS) {
  const taken = [];
  for (const port of ports) {
    if (!(await canListen(port))) taken.push(`port ${port} is held by ${portHolder(port)}`);
  }
  return taken.length ? `${taken.join('; ')}; the demo build's stand-in service needs it` : null;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const taken = await takenPorts();
  if (taken) {
    process.stderr.write(`error: ${taken}\n`);
    process.exit(1);
  }
}
