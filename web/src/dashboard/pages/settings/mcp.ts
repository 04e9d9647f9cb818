// The assistant set-up snippets: the endpoint address and three client
// configurations that carry a token (or the placeholder).
export const tokenPlaceholder = "<TOKEN>";

// The page's origin, unless a public address is configured at start.
export function mcpBase(origin: string, mail: { public_url_fixed?: boolean; public_url?: string } | null): string {
  if (mail?.public_url_fixed && mail.public_url) return mail.public_url.replace(/\/+$/, "");
  return origin;
}

export interface McpSnippet {
  key: "claudeCode" | "json" | "desktop";
  text: string;
}

export function mcpSnippets(endpoint: string, token: string): McpSnippet[] {
  const bearer = "Bearer " + token;
  return [
    {
      key: "claudeCode",
      text: `claude mcp add --transport http talvenor ${endpoint} --header "Authorization: ${bearer}"`,
    },
    {
      key: "json",
      text: JSON.stringify(
        { mcpServers: { talvenor: { type: "http", url: endpoint, headers: { Authorization: bearer } } } },
        null,
        2,
      ),
    },
    {
      key: "desktop",
      text: JSON.stringify(
        {
          mcpServers: {
            talvenor: { command: "npx", args: ["-y", "mcp-remote", endpoint, "--header", "Authorization: " + bearer] },
          },
        },
        null,
        2,
      ),
    },
  ];
}
