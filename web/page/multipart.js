// Reads a multipart/x-mixed-replace body: bytes in, as they come, in pieces cut anywhere; parts
// out, each with its headers and its body. Every part names its length, so a body is taken by
// its length and never searched for the boundary.

export class MultipartError extends Error {}

const CRLFCRLF = new Uint8Array([13, 10, 13, 10]);
const DASH = 0x2d;

export class MultipartReader {
    constructor(boundary) {
        this.delimiter = new TextEncoder().encode(`--${boundary}`);
        this.bytes = new Uint8Array(1 << 16);
        this.start = 0;
        this.end = 0;
        // The headers of the part whose body is still coming.
        this.pending = null;
        // The closing delimiter came: nothing after it is read.
        this.closed = false;
    }

    // Takes the next bytes; gives the parts they complete, in order.
    push(chunk) {
        if (this.closed)
            return [];
        this.append(chunk);
        const parts = [];
        for (let part = this.next(); part !== null; part = this.next())
            parts.push(part);
        return parts;
    }

    append(chunk) {
        if (this.end + chunk.length > this.bytes.length) {
            // What is left unread moves to the front, into more room when it needs it.
            const kept = this.end - this.start;
            let capacity = this.bytes.length;
            while (capacity < kept + chunk.length)
                capacity *= 2;
            if (capacity === this.bytes.length) {
                this.bytes.copyWithin(0, this.start, this.end);
            } else {
                const bytes = new Uint8Array(capacity);
                bytes.set(this.bytes.subarray(this.start, this.end));
                this.bytes = bytes;
            }
            this.start = 0;
            this.end = kept;
        }
        this.bytes.set(chunk, this.end);
        this.end += chunk.length;
    }

    find(pattern, from) {
        const bytes = this.bytes.subarray(0, this.end);
        for (let at = bytes.indexOf(pattern[0], from); at >= 0 && at + pattern.length <= this.end;
             at = bytes.indexOf(pattern[0], at + 1)) {
            let i = 1;
            while (i < pattern.length && bytes[at + i] === pattern[i])
                i++;
            if (i === pattern.length)
                return at;
        }
        return -1;
    }

    // The next whole part, or null until more bytes come.
    next() {
        if (this.pending === null && !this.readHeaders())
            return null;
        const length = this.pending.length;
        if (this.end - this.start < length)
            return null;
        const part = {headers: this.pending.headers, body: this.bytes.slice(this.start, this.start + length)};
        this.start += length;
        this.pending = null;
        return part;
    }

    // Finds the next delimiter and the headers after it; false until they are all here.
    readHeaders() {
        const open = this.find(this.delimiter, this.start);
        const after = open + this.delimiter.length;
        if (open < 0 || after + 2 > this.end)
            return false;
        if (this.bytes[after] === DASH && this.bytes[after + 1] === DASH) {
            this.closed = true;
            this.start = this.end;
            return false;
        }
        const close = this.find(CRLFCRLF, after);
        if (close < 0)
            return false;
        const text = new TextDecoder().decode(this.bytes.subarray(after, close));
        const headers = new Map();
        for (const line of text.split("\r\n")) {
            const colon = line.indexOf(":");
            if (colon > 0)
                headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
        }
        const lengthText = headers.get("content-length");
        const length = Number(lengthText);
        if (!/^\d+$/.test(lengthText || "") || !Number.isSafeInteger(length))
            throw new MultipartError("The stream sent a part without its length");
        this.start = close + CRLFCRLF.length;
        this.pending = {headers, length};
        return true;
    }
}

// The parts of a stream's body as they come, from a ReadableStream's reader; ends at the
// closing delimiter or at the body's end, whichever comes first.
export async function* partsOf(reader, boundary) {
    const parts = new MultipartReader(boundary);
    while (!parts.closed) {
        const {value, done} = await reader.read();
        if (done)
            return;
        yield* parts.push(value);
    }
}
