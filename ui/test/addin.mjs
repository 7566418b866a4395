// The Excel side of the flows through the application: the add-in's lines on the application's
// hub socket, and the files the stand-in Excel keeps in its data folder under a HOME (the
// overlay of the cells written, the log of the addresses handed to "open", the add-in's files).
import { existsSync, readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { join } from "node:path";

// Sends one line to hub.sock in the hub folder, as the add-in's ribbon does; resolves once the
// application has read it and closed the connection.
export function hubLine(hub, line) {
  return new Promise((resolve, reject) => {
    const socket = createConnection(join(hub, "hub.sock"), () => socket.end(`${line}\n`));
    socket.on("close", resolve);
    socket.on("error", reject);
  });
}

// A path in the stand-in Excel's data folder under home.
export const standInPath = (home, ...parts) => join(home, "Library", "Containers", "com.microsoft.Excel", "Data", ...parts);

// The text of a file of that folder; empty while it does not exist.
export function standInText(home, ...parts) {
  const path = standInPath(home, ...parts);
  return existsSync(path) ? readFileSync(path, "utf8") : "";
}
