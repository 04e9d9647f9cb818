export interface User {
  id: number;
  username: string;
  created_at?: number;
  last_login_at?: number;
}

export interface AuthStatus {
  user: User | null;
  setup_required: boolean;
  setup_token_required?: boolean;
  version?: string;
}

export interface ApiToken {
  id: number;
  name: string;
  prefix: string;
  can_write: boolean;
  created_by: number;
  created_at: number;
  last_used_at: number | null;
}

export interface CreatedToken {
  token: ApiToken;
  secret: string;
}
