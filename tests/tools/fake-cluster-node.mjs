// A fake DX-cluster node for the browser tests: a TCP server on loopback that greets,
// records what clients send and plays whatever text a test hands it.
import net from 'node:net';

export async function startFakeClusterNode({ greeting = '' } = {}) {
  const clients = new Set();
  let received = '';
  const server = net.createServer((socket) => {
    clients.add(socket);
    socket.on('data', (d) => { received += d.toString('latin1'); });
    socket.on('close', () => clients.delete(socket));
    socket.on('error', () => {});
    if (greeting) socket.write(greeting);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    address: '127.0.0.1:' + port,
    get received() { return received; },
    get clientCount() { return clients.size; },
    send(text) { for (const s of clients) s.write(text); },
    async close() {
      for (const s of clients) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A spot line as cluster nodes write them.
export function spotLine(spotter, khz, call, comment, utc) {
  return ('DX de ' + spotter + ':').padEnd(16) + String(khz).padStart(8) + '  ' + call.padEnd(13) +
    comment.padEnd(31) + utc;
}
